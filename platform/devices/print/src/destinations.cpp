#include <cups/cups.h>

#include <algorithm>

#include "qv/print.hpp"

namespace qv::print {

std::vector<std::string> printer_names() {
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
