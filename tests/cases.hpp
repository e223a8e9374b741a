// The cases of tests/cases/*.t, read: each a pointerpipe-send script, and
// what the X server shows for it (tests/cases/README.md).
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

// A tests/cases/*.t file: a pointerpipe-send script, a blank line, then what
// the X server must show for it.
struct Case {
    std::string name, script;
    std::vector<std::string> expected;
};

inline void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

inline std::vector<Case> ReadCases()
{
    std::vector<Case> cases;
    std::vector<std::string> paths;
    if (DIR* dir = opendir(POINTERPIPE_CASES)) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 2 && name.compare(name.size() - 2, 2, ".t") == 0)
                paths.push_back(name);
        }
        closedir(dir);
    }
    std::sort(paths.begin(), paths.end());
    for (const std::string& file : paths) {
        Case c{file.substr(0, file.size() - 2), "", {}};
        for (char& ch : c.name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        std::ifstream in(std::string(POINTERPIPE_CASES) + "/" + file);
        bool script = true;
        for (std::string line; std::getline(in, line);) {
            if (script && line.empty())
                script = false;
            else if (script)
                c.script += line + "\n";
            else if (!line.empty())
                c.expected.push_back(line);
        }
        cases.push_back(c);
    }
    return cases;
}
