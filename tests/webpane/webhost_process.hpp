#pragma once
// The web host stand-in as a program: started on loopback, its port read from its port file,
// every request it answered read back from its output ("GET /path"). Ended with the object.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace panetest {

class WebHost {
public:
    WebHost(const std::string& folder, bool tls) {
        const std::string port_file = folder + (tls ? "/tls-port" : "/port");
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> args{QV_BIN_DIR "/webhost", "--port-file", port_file};
        if (tls) args.push_back("--tls");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid_ > 0 && port_ == 0 && std::chrono::steady_clock::now() < end) {
            std::ifstream f(port_file);
            if (!(f >> port_)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        origin_ = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }
    ~WebHost() {
        if (to_ >= 0) ::close(to_);  // the host ends when its input closes
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        if (from_ >= 0) ::close(from_);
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
            pollfd p{from_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char b[512];
            ssize_t n = ::read(from_, b, sizeof b);
            if (n <= 0) return false;
            buf_.append(b, static_cast<size_t>(n));
            for (auto nl = buf_.find('\n'); nl != std::string::npos; nl = buf_.find('\n')) {
                lines_.push_back(buf_.substr(0, nl));
                buf_.erase(0, nl + 1);
            }
        }
    }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    int port_ = 0;
    std::string origin_, buf_;
    std::vector<std::string> lines_;
};

}  // namespace panetest
