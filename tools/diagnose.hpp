// pointerpipe-doctor's verdicts that need no system to test.
#pragma once

#include <string>
#include <vector>

constexpr const char* kXwaylandVerdict = "XTEST input on Xwayland reaches X11 windows only";

// Xwayland names its RandR outputs XWAYLAND0, XWAYLAND1 and so on, and its
// input devices xwayland-pointer:N and the like; newer versions also have an
// XWAYLAND extension. Its vendor string is Xorg's.
inline bool IsXwayland(bool hasXwaylandExtension, const std::vector<std::string>& outputs,
                       const std::vector<std::string>& inputDevices)
{
    for (const std::string& output : outputs)
        if (output.rfind("XWAYLAND", 0) == 0)
            return true;
    for (const std::string& device : inputDevices)
        if (device.rfind("xwayland-", 0) == 0)
            return true;
    return hasXwaylandExtension;
}
