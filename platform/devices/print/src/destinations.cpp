#include <cups/cups.h>
#include <dlfcn.h>

#include <algorithm>

#include "qv/print.hpp"

namespace qv::print {

namespace {

void keep_cups_loaded() {
    // CUPS and the libraries under it keep state of their own once used; a module that is
    // unloaded (a plug-in the browser lets go) must not take them with it, or that state is
    // lost. They stay loaded for the process from the first use.
    static const bool kept = ::dlopen("libcups.so.2", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    (void)kept;
}

bool resolution_of(ipp_attribute_t* a, int* x, int* y) {
    if (!a || ippGetValueTag(a) != IPP_TAG_RESOLUTION || ippGetCount(a) < 1) return false;
    ipp_res_t units;
    int yres = 0;
    int xres = ippGetResolution(a, 0, &yres, &units);
    if (xres <= 0 || yres <= 0) return false;
    if (units == IPP_RES_PER_CM) {
        xres = static_cast<int>(xres * 2.54 + 0.5);
        yres = static_cast<int>(yres * 2.54 + 0.5);
    }
    *x = xres;
    *y = yres;
    return true;
}

}  // namespace

std::vector<std::string> printer_names() {
    keep_cups_loaded();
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

std::optional<Printer> find_printer(const std::string& name) {
    keep_cups_loaded();
    cups_dest_t* dest = nullptr;
    if (!name.empty()) dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
    if (!dest) dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!dest) return std::nullopt;
    Printer p;
    p.name = dest->name;
    if (cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest)) {
        if (!resolution_of(cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest, info, "printer-resolution"), &p.dpi_x,
                           &p.dpi_y))
            resolution_of(cupsFindDestSupported(CUPS_HTTP_DEFAULT, dest, info, "printer-resolution"), &p.dpi_x,
                          &p.dpi_y);
        cupsFreeDestInfo(info);
    }
    cupsFreeDests(1, dest);
    return p;
}

int print_file(const Printer& printer, const std::string& path, const Job& job, std::string* error) {
    keep_cups_loaded();
    cups_option_t* options = nullptr;
    int n = 0;
    for (const auto& [k, v] : job.options) n = cupsAddOption(k.c_str(), v.c_str(), n, &options);
    if (!job.format.empty()) n = cupsAddOption("document-format", job.format.c_str(), n, &options);
    const int id = cupsPrintFile2(CUPS_HTTP_DEFAULT, printer.name.c_str(), path.c_str(), job.title.c_str(), n, options);
    cupsFreeOptions(n, options);
    if (id == 0 && error) *error = cupsLastErrorString() ? cupsLastErrorString() : "the job was not accepted";
    return id;
}

}  // namespace qv::print
