// The pane of this build: a WebKitGTK view in a process of its own ("webpane-view" beside the
// plug-in), plugged into the plug-in window over XEmbed and steered over a socket. GTK's main
// loop and the web engine's threads stay out of the browser's process; the view ends when the
// socket closes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "pane.hpp"
#include "pane_protocol.hpp"
#include "qv/clock.hpp"
#include "qv/paths.hpp"
#include "qv/process.hpp"

extern char** environ;

namespace webpane {

namespace {

class ViewPane : public BrowserPane {
public:
    ~ViewPane() override { stop(); }

    void SetParentWindow(uintptr_t window) override {
        // The view is plugged in once; a form is given its window once.
        if (pid_ > 0 || failed_ || !window) return;
        start(window);
    }

    void SetSize(uint32_t width, uint32_t height) override {
        width_ = width;
        height_ = height;
        if (sock_ >= 0) send(proto::kResize, std::to_string(width) + " " + std::to_string(height));
    }

    void Navigate(const std::string& url) override {
        url_ = url;
        if (sock_ >= 0) send(proto::kNavigate, url);
    }

    std::string LocationURL() override {
        if (sock_ < 0) return failed_ ? std::string() : url_;
        if (!send(proto::kLocation, "")) return "";
        const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(qv::clock().real(qv::Ms(5000)));
        uint8_t type = 0;
        std::string text;
        while (proto::receive(sock_, parser_, &type, &text, static_cast<int>(limit.count()))) {
            if (type == proto::kLocationReply) return text;
        }
        // No answer in time: the view is gone or stuck, and is not waited for again.
        std::fprintf(stderr, "webpane: the page view does not answer\n");
        stop();
        return "";
    }

private:
    void start(uintptr_t window) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            failed_ = true;
            return;
        }
        const std::string program = qv::module_dir_of(reinterpret_cast<const void*>(&CreatePane)) + "/webpane-view";
        std::vector<std::string> args{program, "--parent", std::to_string(window), "--size",
                                      std::to_string(width_) + "x" + std::to_string(height_)};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The view's end of the socket is its descriptor 3; nothing else of the browser's.
        posix_spawn_file_actions_adddup2(&fa, sv[1], 3);
        posix_spawn_file_actions_addclosefrom_np(&fa, 4);
        pid_t pid = -1;
        int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(sv[1]);
        if (rc != 0) {
            std::fprintf(stderr, "webpane: cannot start %s\n", program.c_str());
            ::close(sv[0]);
            failed_ = true;
            return;
        }
        pid_ = pid;
        sock_ = sv[0];
        if (!url_.empty()) send(proto::kNavigate, url_);
    }

    bool send(uint8_t type, const std::string& payload) {
        if (sock_ >= 0 && proto::send(sock_, type, payload)) return true;
        stop();
        return false;
    }

    // Closing the socket ends the view; one that does not end is killed.
    void stop() {
        if (sock_ >= 0) ::close(sock_);
        sock_ = -1;
        if (pid_ > 0) {
            if (!qv::wait_process_for(pid_, 5000)) {
                ::kill(pid_, SIGKILL);
                qv::wait_process(pid_);
            }
            failed_ = true;
        }
        pid_ = -1;
    }

    int sock_ = -1;
    pid_t pid_ = -1;
    bool failed_ = false;
    uint32_t width_ = 0, height_ = 0;
    std::string url_;  // the last address asked for
    proto::Parser parser_;
};

}  // namespace

std::unique_ptr<BrowserPane> CreatePane() { return std::make_unique<ViewPane>(); }

}  // namespace webpane
