// pagehost [--mime TYPE] [--attr NAME=VALUE]... FOLDER|MODULE.so [SCRIPT]: loads
// FOLDER/npqelvantoplugin.so (or the module named) as a browser does, embeds it by its MIME
// type with the element's attributes and runs the page script (a file, or standard input when SCRIPT is "-" or
// absent). Exit: 0 done, 1 the module did not load or embed, 2 a command failed, 3 the
// plug-in left browser memory or objects behind or called the browser off its thread.
#include <fstream>
#include <iostream>

#include "pagehost/pagehost.hpp"

int main(int argc, char** argv) {
    std::string mime = "application/x-qelvantoplugin";
    std::vector<std::string> pos;
    std::vector<std::pair<std::string, std::string>> attrs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--mime" && i + 1 < argc) {
            mime = argv[++i];
        } else if (a == "--attr" && i + 1 < argc) {
            std::string kv = argv[++i];
            auto eq = kv.find('=');
            attrs.emplace_back(kv.substr(0, eq), eq == std::string::npos ? "" : kv.substr(eq + 1));
        } else
            pos.push_back(a);
    }
    if (pos.empty()) {
        std::cerr << "usage: pagehost [--mime TYPE] [--attr NAME=VALUE]... FOLDER|MODULE.so [SCRIPT|-]\n";
        return 1;
    }
    std::string module = pos[0];
    if (module.size() < 3 || module.compare(module.size() - 3, 3, ".so") != 0)
        module += "/npqelvantoplugin.so";
    pagehost::Host host;
    host.set_mime(mime);
    std::string err;
    if (!host.load(module, &err)) {
        std::cerr << "pagehost: " << err << "\n";
        return 1;
    }
    if (!host.embed(mime, attrs) || !host.scriptable()) {
        std::cerr << "pagehost: the plug-in did not embed as " << mime << "\n";
        return 1;
    }
    int rc;
    if (pos.size() > 1 && pos[1] != "-") {
        std::ifstream in(pos[1]);
        if (!in) {
            std::cerr << "pagehost: cannot read " << pos[1] << "\n";
            return 1;
        }
        rc = pagehost::run_script(host, in, std::cout);
    } else {
        rc = pagehost::run_script(host, std::cin, std::cout);
    }
    host.unload();
    bool books = true;
    if (host.live_allocations() != 0) {
        std::cerr << "pagehost: " << host.live_allocations() << " browser allocations not returned\n";
        books = false;
    }
    if (host.live_objects() != 0) {
        std::cerr << "pagehost: " << host.live_objects() << " objects not released\n";
        books = false;
    }
    for (const auto& v : host.thread_violations()) {
        std::cerr << "pagehost: " << v << " called off the browser's thread\n";
        books = false;
    }
    return rc ? rc : books ? 0 : 3;
}
