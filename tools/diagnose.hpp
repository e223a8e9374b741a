// pointerpipe-doctor's verdicts that need no system to test.
#pragma once

#include <cstring>

constexpr const char* kXwaylandVerdict = "XTEST input on Xwayland reaches X11 windows only";

// Xwayland says so with its XWAYLAND extension; some builds in the vendor
// string too. Its vendor is otherwise the same as Xorg's.
inline bool IsXwayland(const char* vendor, bool hasXwaylandExtension)
{
    return hasXwaylandExtension ||
           (vendor != nullptr && std::strstr(vendor, "Xwayland") != nullptr);
}
