#pragma once
// What a shared library exports, read from its dynamic symbol table by binutils' nm, as a
// program that binds it would see it.
#include <stdio.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace qvtest {

// The names of the symbols the library defines for others (version suffixes dropped);
// nullopt when nm cannot read it.
inline std::optional<std::set<std::string>> exported_names(const std::string& library) {
    const std::string cmd = "nm -D --defined-only '" + library + "' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string addr, type, name;
        in >> addr >> type >> name;
        if (!name.empty()) names.insert(name.substr(0, name.find('@')));
    }
    if (::pclose(p) != 0) return std::nullopt;
    return names;
}

}  // namespace qvtest
