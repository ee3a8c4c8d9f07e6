#pragma once
// A program folder of its own for each test: the built modules copied into a fresh temporary
// folder, with the user's folders (HOME, XDG_CONFIG_HOME) inside it too.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qv/fs.hpp"
#include "qvtest/temp_dir.hpp"

namespace plugintest {

inline std::string make_temp_dir() { return qvtest::make_temp_dir("qv-plugin"); }

inline void copy_file(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
}

inline std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

inline void remove_tree(const std::string& path) { qvtest::remove_tree(path); }

struct ProgramFolder {
    std::string root, dir, home, config;
    ProgramFolder() {
        root = make_temp_dir();
        dir = root + "/program";
        home = root + "/home";
        config = root + "/config";
        qv::make_dirs(dir);
        qv::make_dirs(home);
        qv::make_dirs(config);
        // Every module of the build: the plug-in and what it links at load time.
        if (DIR* d = ::opendir(QV_OUT_DIR)) {
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n.size() > 3 && n.compare(n.size() - 3, 3, ".so") == 0)
                    copy_file(std::string(QV_OUT_DIR) + "/" + n, dir + "/" + n);
            }
            ::closedir(d);
        }
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    ~ProgramFolder() { remove_tree(root); }
    std::string module() const { return dir + "/npqelvantoplugin.so"; }
};

}  // namespace plugintest
