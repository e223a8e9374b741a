// Which routes a session may offer, and the first of them that opens: the
// daemon's choice, and the doctor's account of it.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "inject.hpp"

std::vector<const Injector*> SessionRoutes()
{
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if ((wayland != nullptr && *wayland != '\0') ||
        (type != nullptr && std::string_view(type) == "wayland"))
#ifdef POINTERPIPE_EIS
        return {&kWlrootsPointer, &kKwinEis, &kKwinFakeInput, &kMutterEis, &kMutterRemoteDesktop};
#else
        return {&kWlrootsPointer, &kKwinFakeInput, &kMutterRemoteDesktop};
#endif
    return {&kXtest};
}

const Injector* OpenFirstRoute(const std::vector<const Injector*>& routes, std::string& reason,
                               bool& offered)
{
    std::string lacks;
    for (const Injector* route : routes) {
        reason.clear();
        offered = false;
        if (route->open(reason, offered))
            return route;
        if (offered)
            return nullptr;
        if (lacks.find(reason) == std::string::npos)  // two of mutter's ways lack one bus
            lacks += (lacks.empty() ? "" : "; ") + reason;
    }
    reason = "this Wayland session offers no way in for pointer input: " + lacks;
    return nullptr;
}
