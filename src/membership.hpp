// Whether this process's user is in a group, in the group database and in
// the process's own groups, and what the daemon and the doctor say of a
// login that has the first only.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

struct Membership {
    std::string user;     // this process's, by name (its uid where it has none)
    bool listed = false;  // in the group database: the user's own group, or a member
    bool held = false;    // among this process's groups
};

inline Membership MembershipOf(gid_t gid)
{
    Membership m;
    const passwd* user = getpwuid(getuid());
    m.user = user != nullptr ? user->pw_name : std::to_string(getuid());
    m.listed = user != nullptr && user->pw_gid == gid;
    if (const group* g = getgrgid(gid); g != nullptr)
        for (char** member = g->gr_mem; *member != nullptr; ++member)
            m.listed |= m.user == *member;
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)));
    groups.resize(
        static_cast<std::size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
    m.held = getegid() == gid;
    for (const gid_t held : groups)
        m.held |= held == gid;
    return m;
}

// A login keeps the groups it started with: one that predates the user's
// joining the group lacks it until the next.
inline std::string LoginPredatesGroup(const std::string& user, const std::string& group)
{
    return user + " is in group " + group + " in the group database, but this login predates it";
}

inline std::string NewLoginFix(const std::string& user)
{
    return "log out of every session of " + user +
           " and log in again; the user manager keeps the groups it started with (as root, "
           "from a text console or ssh: loginctl terminate-user " +
           user + ", which ends every session of " + user + " at once, this desktop too)";
}
