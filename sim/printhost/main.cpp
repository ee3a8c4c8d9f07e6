// printhost --queue NAME[:DPI]... [--default NAME]: a CUPS server of its own on a private
// folder and socket with one IPP printer per queue, each keeping every document it receives.
// A queue with DPI is a receipt printer of that resolution; without, a 600-dpi printer that
// describes itself. Prints "socket PATH" once the queues are ready (point CUPS_SERVER at it),
// then answers one command a line on standard input, and ends when the input closes:
//   wait QUEUE N   until the queue's printer holds N documents and every job is done: "ok", or
//                  "timeout" after three minutes
//   documents QUEUE   one line per document: "PATH", and for a PNG "WIDTHxHEIGHT DPI dpi"
//   jobs           one line per job: "ID QUEUE NAME"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "qvtest/cups_server.hpp"
#include "qvtest/png_probe.hpp"

int main(int argc, char** argv) {
    std::vector<qvtest::CupsServer::Queue> queues;
    std::string fallback;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--queue" && i + 1 < argc) {
            std::string q = argv[++i];
            const size_t colon = q.find(':');
            qvtest::CupsServer::Queue queue;
            queue.name = q.substr(0, colon);
            if (colon != std::string::npos) queue.ppd = qvtest::CupsServer::receipt_ppd(std::atoi(q.c_str() + colon + 1));
            queues.push_back(queue);
        } else if (a == "--default" && i + 1 < argc) {
            fallback = argv[++i];
        } else {
            std::fprintf(stderr, "usage: printhost --queue NAME[:DPI]... [--default NAME]\n");
            return 2;
        }
    }
    for (auto& q : queues) q.is_default = q.name == fallback;
    qvtest::CupsServer server(queues);
    if (!server.ok()) {
        std::fprintf(stderr, "printhost: %s\n", server.error().c_str());
        return 1;
    }
    std::cout << "socket " << server.socket() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream in(line);
        std::string cmd, queue;
        in >> cmd >> queue;
        if (cmd == "wait") {
            size_t n = 0;
            in >> n;
            std::cout << (server.wait_documents(queue, n) ? "ok" : "timeout") << std::endl;
        } else if (cmd == "documents") {
            for (const auto& d : server.documents(queue)) {
                const qvtest::PngInfo png = qvtest::probe_png(d);
                std::cout << d;
                if (png.png) std::cout << " " << png.width << "x" << png.height << " " << std::lround(png.dpi) << " dpi";
                std::cout << "\n";
            }
            std::cout << std::flush;
        } else if (cmd == "jobs") {
            for (const auto& j : server.jobs()) std::cout << j.id << " " << j.printer << " " << j.name << "\n";
            std::cout << std::flush;
        } else if (!cmd.empty()) {
            std::cout << "unknown command " << cmd << std::endl;
        }
    }
    return 0;
}
