// The routes' descriptions (src/inject/routes.hpp) against what the docs
// and the manuals say of them, and against the routes a session is given.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "inject.hpp"

namespace {

// A file's text with its line breaks and runs of blanks made one space, as
// a manual's sentence wraps anywhere.
std::string Flowing(const std::string& path)
{
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::string flowing;
    for (const char c : text)
        if (!(c == '\n' || c == ' ') || (!flowing.empty() && flowing.back() != ' '))
            flowing += c == '\n' ? ' ' : c;
    return flowing;
}

std::string WithoutThe(const char* name)
{
    const std::string text = name;
    return text.rfind("the ", 0) == 0 ? text.substr(4) : text;
}

// Every route the place lists, each by its description's name, in the
// order a session tries them.
TEST(RouteDescriptions, NameEveryRouteWhereTheDocsListThem)
{
    struct Place {
        const char* file;
        const char* from;  // where its list starts
        bool waylandOnly;
    } const places[] = {
        {"docs/design.md", "| session | route |", false},
        {"src/inject/README.md", "| session | route | file | speaks |", false},
        {"man/pointerpipe-doctor.1", "names the route that the daemon would take there", true},
    };
    for (const Place& place : places) {
        const std::string text = Flowing(std::string(POINTERPIPE_SOURCE) + "/" + place.file);
        std::size_t at = text.find(place.from);
        ASSERT_NE(at, std::string::npos) << place.file << " has no '" << place.from << "'";
        for (const RouteDescription* route : kEveryRoute) {
            if (place.waylandOnly && !route->wayland)
                continue;
            const std::size_t found = text.find(WithoutThe(route->name), at);
            EXPECT_NE(found, std::string::npos)
                << place.file << " doesn't name " << route->name << " after what comes before it";
            if (found != std::string::npos)
                at = found;
        }
    }
}

// A session is given only described routes, in the described order; an X
// session XTEST alone.
TEST(RouteDescriptions, DescribeTheRoutesASessionIsGiven)
{
    struct Session {
        const char* waylandDisplay;
        const char* sessionType;
        bool wayland;
    } const sessions[] = {
        {nullptr, nullptr, false},
        {nullptr, "x11", false},
        {"wayland-1", nullptr, true},
        {nullptr, "wayland", true},
    };
    for (const Session& session : sessions) {
        for (const auto& [name, value] : {std::pair{"WAYLAND_DISPLAY", session.waylandDisplay},
                                          std::pair{"XDG_SESSION_TYPE", session.sessionType}}) {
            if (value != nullptr)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        const std::vector<const RouteOps*> routes = SessionRoutes();
        ASSERT_FALSE(routes.empty());
        std::size_t next = 0;
        for (const RouteOps* ops : routes) {
            EXPECT_EQ(ops->description->wayland, session.wayland) << ops->description->name;
            while (next < std::size(kEveryRoute) && kEveryRoute[next] != ops->description)
                ++next;
            EXPECT_LT(next, std::size(kEveryRoute))
                << ops->description->name << " is undescribed, or out of the described order";
        }
        if (!session.wayland) {
            EXPECT_EQ(routes.front(), &kXtest);
        }
    }
}

}  // namespace
