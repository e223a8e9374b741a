// Lays KWin's outputs out anew, as System Settings does, through its output
// management protocol: for the Wayland tests, whose headless KWin starts
// with outputs of one size side by side.
//
//   kwin_outputs X,Y,SCALE|off ...   one word for each output, in the order
//                                    of their names; exits 0 once applied

#include <wayland-client.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"

struct Device {
    kde_output_device_v2* device;
    std::string name;
};

static std::vector<Device> devices;
static kde_output_management_v2* management = nullptr;
static int verdict = -1;  // 0 applied, 1 failed

// Events by their names, whatever the version's list of them holds.
static int OnDevice(const void*, void* target, uint32_t, const wl_message* message,
                    wl_argument* arguments)
{
    for (Device& device : devices)
        if (static_cast<void*>(device.device) == target && std::strcmp(message->name, "name") == 0)
            device.name = arguments[0].s;
    return 0;
}

static int OnConfiguration(const void*, void*, uint32_t, const wl_message* message, wl_argument*)
{
    verdict = std::strcmp(message->name, "applied") == 0 ? 0 : 1;
    return 0;
}

static void OnGlobal(void*, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version)
{
    if (std::strcmp(interface, kde_output_device_v2_interface.name) == 0) {
        auto* device = static_cast<kde_output_device_v2*>(
            wl_registry_bind(registry, name, &kde_output_device_v2_interface,
                             std::min<uint32_t>(version, kde_output_device_v2_interface.version)));
        wl_proxy_add_dispatcher(reinterpret_cast<wl_proxy*>(device), OnDevice, nullptr, nullptr);
        devices.push_back({device, ""});
    } else if (std::strcmp(interface, kde_output_management_v2_interface.name) == 0) {
        management = static_cast<kde_output_management_v2*>(wl_registry_bind(
            registry, name, &kde_output_management_v2_interface,
            std::min<uint32_t>(version, kde_output_management_v2_interface.version)));
    }
}

static void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

int main(int argc, char** argv)
{
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fputs("kwin_outputs: no Wayland display\n", stderr);
        return 1;
    }
    static const wl_registry_listener listener = {OnGlobal, OnGlobalRemove};
    wl_registry_add_listener(wl_display_get_registry(display), &listener, nullptr);
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
    std::sort(devices.begin(), devices.end(),
              [](const Device& a, const Device& b) { return a.name < b.name; });
    if (management == nullptr || devices.size() != static_cast<std::size_t>(argc - 1)) {
        std::fprintf(stderr, "kwin_outputs: %zu outputs here, %d asked for\n", devices.size(),
                     argc - 1);
        return 1;
    }
    kde_output_configuration_v2* configuration =
        kde_output_management_v2_create_configuration(management);
    wl_proxy_add_dispatcher(reinterpret_cast<wl_proxy*>(configuration), OnConfiguration, nullptr,
                            nullptr);
    for (int i = 1; i < argc; ++i) {
        kde_output_device_v2* device = devices[static_cast<std::size_t>(i - 1)].device;
        int x = 0, y = 0;
        double scale = 1;
        const bool on = std::strcmp(argv[i], "off") != 0;
        if (on && std::sscanf(argv[i], "%d,%d,%lf", &x, &y, &scale) != 3) {
            std::fprintf(stderr, "kwin_outputs: not X,Y,SCALE: %s\n", argv[i]);
            return 2;
        }
        kde_output_configuration_v2_enable(configuration, device, on ? 1 : 0);
        if (on) {
            kde_output_configuration_v2_position(configuration, device, x, y);
            kde_output_configuration_v2_scale(configuration, device, wl_fixed_from_double(scale));
        }
    }
    kde_output_configuration_v2_apply(configuration);
    while (verdict < 0 && wl_display_dispatch(display) >= 0) {
    }
    if (verdict != 0)
        std::fputs("kwin_outputs: KWin refused the layout\n", stderr);
    return verdict == 0 ? 0 : 1;
}
