// posterminal-sim: a POS terminal on a pseudo-terminal for the demo.
//   posterminal-sim --path-file FILE [--host IP:PORT] [--passes N] [--decline CODE] [--seconds S]
// Writes the slave's path to FILE, answers the link test, then the transaction: with --host,
// N forwarding passes (DATASEND) through that host first; then approval (or the decline code).
// Ends after S seconds (default 60) or when the transaction has been answered.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "possim/posterminal.hpp"

int main(int argc, char** argv) {
    std::string path_file, host, decline;
    int passes = 1, seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--path-file") path_file = v;
        else if (k == "--host") host = v;
        else if (k == "--passes") passes = std::stoi(v);
        else if (k == "--decline") decline = v;
        else if (k == "--seconds") seconds = std::stoi(v);
    }
    if (path_file.empty()) {
        std::fprintf(stderr, "usage: posterminal-sim --path-file FILE [--host IP:PORT] [--passes N]\n");
        return 2;
    }
    try {
        possim::Terminal t;
        t.add(possim::link_ok());
        std::size_t expected = 2;
        if (!host.empty() && passes > 0) {
            auto colon = host.rfind(':');
            std::string ip = host.substr(0, colon);
            int port = std::stoi(host.substr(colon + 1));
            for (int p = 0; p < passes; ++p) {
                possim::Bytes block{0x00, 0x04, 'P', 'A', 'S', static_cast<std::uint8_t>('1' + p % 9)};
                t.add(possim::datasend(p == 0 ? -1 : 17, block, ip, port, 10));
            }
            expected += static_cast<std::size_t>(passes);
        }
        if (decline.empty()) t.add(possim::sale_approved(host.empty() ? -1 : 17));
        else t.add(possim::declined(host.empty() ? -1 : 17, decline, "交易失败"));
        {
            std::ofstream f(path_file);
            f << t.slave_path() << "\n";
        }
        bool done = t.wait_requests(expected, seconds * 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the last answer drain
        for (const auto& e : t.errors()) std::fprintf(stderr, "posterminal-sim: %s\n", e.c_str());
        return done && t.errors().empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "posterminal-sim: %s\n", e.what());
        return 1;
    }
}
