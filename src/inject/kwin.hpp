// What the daemon and the doctor know of KWin beyond its ways in: who it
// grants its fake input to, and its edge barriers.
//
// KWin's edge and corner barriers (Plasma 6): they hold the pointer back
// where it crosses from one screen to another, absolute motion too, on
// every way in. A record that crosses lands short of where it says, and
// KWin offers no motion that passes them, so the daemon says so once and
// the doctor warns; the settings are the user's to change.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <istream>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// KWin offers its fake input only to a program that an installed .desktop
// file names in its Exec= line and lists the interface for
// (X-KDE-Wayland-Interfaces). The file that grants it to this program
// (a full path), or "" where none does; and why KWin refused a program.
std::string KwinGrantFile(const std::string& program);
std::string KwinFakeInputRefusal(const std::string& compositor, const std::string& program);

// The barriers stand between screens: with one on, nothing crosses them,
// and nothing is said of them.
inline bool KwinBarriersMatter(std::size_t screens)
{
    return screens >= 2;
}

// KWin's edge barriers, where they hold the pointer back: what they do,
// and how to turn them off; both "" where they don't. The daemon's line is
// both, the doctor's warning the first with the second as its fix.
struct BarrierTrouble {
    std::string what, fix;
    std::string Line() const
    {
        return what.empty() ? "" : what + ": " + fix;
    }
};

// KWin's barrier settings, as the files so far say them.
struct KwinBarriers {
    int edge = 100;  // px; KWin's defaults
    bool corner = true;
    bool edgeLocked = false, cornerLocked = false;  // by an admin's [$i]: later files can't change
};

// One kwinrc, read as KConfig reads it: a key's value trimmed, booleans
// "true", "on", "yes" or "1" in any case, and `Key[$i]=`, a group's
// `[Group][$i]` or a file's leading `[$i]` locking what they hold.
inline void ReadKwinrc(std::istream& in, KwinBarriers& b)
{
    const auto trim = [](const std::string& text) {
        const std::size_t from = text.find_first_not_of(" \t\r");
        return from == std::string::npos
                   ? std::string()
                   : text.substr(from, text.find_last_not_of(" \t\r") - from + 1);
    };
    const auto locks = [](const std::string& flags) {
        return flags.size() > 2 && flags[1] == '$' && flags.find('i') != std::string::npos;
    };
    bool inGroup = false, groupLocked = false, fileLocked = false, seenGroup = false;
    bool barriersLocked = false;  // the group, or the file: whatever later files say
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const std::size_t end = line.find(']');
            if (!seenGroup && locks(line.substr(0, end + 1))) {
                fileLocked = true;  // [$i] alone, before any group
                continue;
            }
            seenGroup = true;
            inGroup = line.substr(0, end + 1) == "[EdgeBarrier]";
            groupLocked = fileLocked || (end != std::string::npos && locks(line.substr(end + 1)));
            barriersLocked = barriersLocked || (inGroup && groupLocked);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inGroup || equals == std::string::npos)
            continue;
        std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        const std::size_t flags = key.find('[');
        const bool locked = groupLocked || (flags != std::string::npos && locks(key.substr(flags)));
        if (flags != std::string::npos) {
            if (key.compare(flags, 2, "[$") != 0)
                continue;  // a translation, Key[de]=
            key.resize(flags);
        }
        std::string lower = value;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key == "EdgeBarrier" && !b.edgeLocked) {
            b.edge = std::atoi(value.c_str());
            b.edgeLocked = locked;
        } else if (key == "CornerBarrier" && !b.cornerLocked) {
            b.corner = lower == "true" || lower == "on" || lower == "yes" || lower == "1";
            b.cornerLocked = locked;
        }
    }
    if (barriersLocked || fileLocked)
        b.edgeLocked = b.cornerLocked = true;
}

// What the settings in kwinrc say, with KWin's defaults (100 px, on): the
// system's files first, then the user's, which win unless a file before
// locked the key.
inline BarrierTrouble KwinBarrierTrouble()
{
    KwinBarriers b;
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    const char* home = std::getenv("XDG_CONFIG_HOME");
    const char* user = std::getenv("HOME");
    std::string files = dirs != nullptr && *dirs != '\0' ? dirs : "/etc/xdg";
    std::string own = home != nullptr && *home != '\0' ? home
                      : user != nullptr                ? std::string(user) + "/.config"
                                                       : "";
    std::stringstream folders(files);
    std::string folder;
    std::vector<std::string> paths;
    while (std::getline(folders, folder, ':'))
        paths.insert(paths.begin(), folder + "/kwinrc");  // the first listed wins
    if (!own.empty())
        paths.push_back(own + "/kwinrc");
    for (const std::string& path : paths) {
        std::ifstream in(path);
        ReadKwinrc(in, b);
    }
    const int edge = b.edge;
    const bool corner = b.corner;
    if (edge <= 0 && !corner)
        return {};
    std::string which = edge > 0 && corner ? "edge barrier (" + std::to_string(edge) +
                                                 " px) and its corner barrier hold"
                        : edge > 0 ? "edge barrier (" + std::to_string(edge) + " px) holds"
                                   : "corner barrier holds";
    return {"KWin's " + which +
                " the pointer back where it crosses from one screen to another, so a record "
                "that crosses lands short of where it says",
            "in System Settings, Screen Edges, set Edge barrier to None and turn Corner barrier "
            "off"};
}
