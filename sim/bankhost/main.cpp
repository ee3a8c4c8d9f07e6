// bankhost: a bank host on loopback for the demo.
//   bankhost --port-file FILE [--answer TEXT] [--seconds S]
// Writes its port to FILE and answers every block with the 2-byte length and TEXT
// (default "HOSTOK"), until S seconds (default 60) have passed.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "banksim/bankhost.hpp"

int main(int argc, char** argv) {
    std::string port_file, text = "HOSTOK";
    int seconds = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--port-file") port_file = v;
        else if (k == "--answer") text = v;
        else if (k == "--seconds") seconds = std::stoi(v);
    }
    if (port_file.empty()) {
        std::fprintf(stderr, "usage: bankhost --port-file FILE [--answer TEXT] [--seconds S]\n");
        return 2;
    }
    try {
        banksim::Host h;
        h.set_fallback({banksim::Reply::whole, banksim::framed(banksim::Bytes(text.begin(), text.end())), {}, 0});
        {
            std::ofstream f(port_file);
            f << h.port() << "\n";
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bankhost: %s\n", e.what());
        return 1;
    }
}
