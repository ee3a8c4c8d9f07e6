#include <cups/cups.h>
#include <dlfcn.h>

#include <algorithm>

#include "qv/print.hpp"

namespace qv::print {

std::vector<std::string> printer_names() {
    // CUPS and the libraries under it keep state of their own once used; a module that is
    // unloaded (a plug-in the browser lets go) must not take them with it, or that state is
    // lost. They stay loaded for the process from the first use.
    static const bool kept = ::dlopen("libcups.so.2", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    (void)kept;
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
        if (!dests[i].name) continue;
        std::string name = dests[i].name;
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    cupsFreeDests(n, dests);
    return names;
}

}  // namespace qv::print
