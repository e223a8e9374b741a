// What the daemon and the doctor know of KWin beyond its ways in: who it
// grants its fake input to, and its edge barriers.
//
// KWin's edge and corner barriers (Plasma 6): they hold the pointer back
// where it crosses from one screen to another, absolute motion too, on
// every way in. A record that crosses lands short of where it says, and
// KWin offers no motion that passes them, so the daemon says so once and
// the doctor warns; the settings are the user's to change.
#pragma once

#include <cstdlib>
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

// What the settings in kwinrc say, with KWin's defaults (100 px, on): the
// system's files first, then the user's, which win.
inline std::string KwinBarrierTrouble()
{
    int edge = 100;
    bool corner = true;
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
        std::string line;
        bool inGroup = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line.front() == '[')
                inGroup = line.rfind("[EdgeBarrier]", 0) == 0;
            else if (inGroup && line.rfind("EdgeBarrier=", 0) == 0)
                edge = std::atoi(line.c_str() + 12);
            else if (inGroup && line.rfind("CornerBarrier=", 0) == 0)
                corner = line.substr(14) == "true";
        }
    }
    if (edge <= 0 && !corner)
        return "";
    std::string which = edge > 0 && corner ? "edge barrier (" + std::to_string(edge) +
                                                 " px) and its corner barrier hold"
                        : edge > 0 ? "edge barrier (" + std::to_string(edge) + " px) holds"
                                   : "corner barrier holds";
    return "KWin's " + which +
           " the pointer back where it crosses from one screen to another, so a record that "
           "crosses lands short of where it says: in System Settings, Screen Edges, set Edge "
           "barrier to None and turn Corner barrier off";
}
