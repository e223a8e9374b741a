// Which routes a session may offer, and the first of them that opens: the
// daemon's choice, and the doctor's account of it.

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "inject.hpp"

std::vector<const RouteOps*> SessionRoutes()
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

std::vector<Route*> CreateRoutes(const std::vector<const RouteOps*>& routes)
{
    std::vector<Route*> made;
    for (const RouteOps* ops : routes)
        made.push_back(CreateRoute(*ops));
    return made;
}

Route* OpenFirstRoute(const std::vector<Route*>& routes, OpenResult& result)
{
    std::string lacks;
    for (Route* route : routes) {
        result = route->ops->open(*route);
        if (result.outcome == Opening::Opened)
            return route;
        if (result.outcome != Opening::NotOffered)
            return nullptr;
        if (lacks.find(result.reason) == std::string::npos)  // two of mutter's ways lack one bus
            lacks += (lacks.empty() ? "" : "; ") + result.reason;
    }
    result.reason = "this Wayland session offers no way in for pointer input: " + lacks;
    return nullptr;
}
