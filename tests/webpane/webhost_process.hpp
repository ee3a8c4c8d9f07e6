#pragma once
// The web host stand-in as a program: started on loopback, its port read from its port file,
// every request it answered read back from its output ("GET /path"). Ended with the object
// (the tests' shared process helper underneath).
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qvtest/process.hpp"

namespace panetest {

class WebHost {
public:
    WebHost(const std::string& folder, bool tls) : port_file_(folder + (tls ? "/tls-port" : "/port")), p_(args(tls)) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (p_.started() && port_ == 0 && std::chrono::steady_clock::now() < end) {
            std::ifstream f(port_file_);
            if (!(f >> port_)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        origin_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }
    WebHost(const WebHost&) = delete;
    WebHost& operator=(const WebHost&) = delete;

    bool up() const { return port_ != 0; }
    std::string url(const std::string& path) const { return origin_ + path; }
    // Waits at most timeout_ms for the host to print that line; every line read is kept.
    bool saw(const std::string& line, int timeout_ms = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            for (const auto& l : lines_)
                if (l == line) return true;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            auto l = p_.read_line(left);
            if (l)
                lines_.push_back(*l);
            else if (p_.output_ended())
                return false;
        }
    }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> args(bool tls) const {
        std::vector<std::string> a{QV_BIN_DIR "/webhost", "--port-file", port_file_};
        if (tls) a.push_back("--tls");
        return a;
    }

    std::string port_file_;
    qvtest::Process p_;  // the host ends when its input closes
    int port_ = 0;
    std::string origin_;
    std::vector<std::string> lines_;
};

}  // namespace panetest
