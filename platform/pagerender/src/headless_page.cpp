#include "qv/headless_page.hpp"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "qv/paths.hpp"
#include "qv/process.hpp"

namespace qv::page {

namespace {

using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// What the browser puts below its temporary folder on the way to its local socket
// ("/org.chromium.Chromium.XXXXXX/SingletonSocket" and a terminating zero), with room for a
// build that names itself at greater length.
constexpr size_t kSocketRoom = 64;

int remove_entry(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_DP)
        ::rmdir(path);
    else
        ::unlink(path);
    return 0;
}

// Removes the profile folder that open() made, without following links out of it.
void remove_profile(const std::string& dir) {
    if (!dir.empty()) ::nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::optional<std::string> base64_decode(std::string_view in) {
    static const auto table = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(a[i])] = i;
        return t;
    }();
    std::string out;
    out.reserve(in.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : in) {
        if (ch == '=') break;
        const int v = table[static_cast<uint8_t>(ch)];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace

const char* default_browser() { return QV_PAGE_BROWSER; }

class HeadlessPage::Impl {
public:
    ~Impl() { close(); }

    bool start(const Options& o, std::stop_token stop, std::string* error) {
        limit_ = o.answer_limit;
        profile_ = make_folder(qv::temp_dir());
        if (profile_.empty()) return fail(error, std::string("no profile folder: ") + std::strerror(errno));
        // The browser's own temporary files go into its profile folder, so that they go with it
        // even when the browser has to be killed. Among them is a local socket a few folders
        // down, whose whole path must fit a socket address or the browser will not start: under
        // a temporary folder too long for that, they go to a short folder of their own in /tmp.
        std::string scratch = profile_;
        if (profile_.size() + kSocketRoom >= sizeof(sockaddr_un::sun_path)) {
            scratch_ = make_folder("/tmp");
            if (scratch_.empty()) return fail(error, std::string("no temporary folder: ") + std::strerror(errno));
            scratch = scratch_;
        }
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return fail(error, std::string("no pipe: ") + std::strerror(errno));
        fd_ = sv[0];
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::vector<std::string> argv{o.program.empty() ? default_browser() : o.program,
                                      "--headless",
                                      "--disable-gpu",
                                      "--no-first-run",
                                      "--no-default-browser-check",
                                      "--disable-background-networking",
                                      "--disable-component-update",
                                      "--disable-sync",
                                      "--disable-default-apps",
                                      "--disable-extensions",
                                      "--disable-client-side-phishing-detection",
                                      "--disable-breakpad",
                                      "--metrics-recording-only",
                                      "--mute-audio",
                                      "--hide-scrollbars",
                                      "--remote-debugging-pipe",
                                      "--user-data-dir=" + profile_,
                                      "--window-size=" + std::to_string(o.width) + "," + std::to_string(o.height)};
        // The browser refuses to start as root with its sandbox on; a user keeps it.
        if (::geteuid() == 0) argv.push_back("--no-sandbox");
        argv.push_back("about:blank");
        SpawnOptions so;
        so.search_path = true;
        so.quiet = true;
        so.own_process_group = true;
        // The browser reads commands on 3 and answers on 4: both ends of one socket, so that a
        // write to a browser that has gone fails instead of raising SIGPIPE.
        so.fds = {{3, sv[1]}, {4, sv[1]}};
        so.env = {"TMPDIR=" + scratch};
        std::string why;
        auto pid = spawn_process(argv, so, &why);
        ::close(sv[1]);
        if (!pid) return fail(error, why);
        pid_ = *pid;

        std::stop_callback wake(stop, [this] { poke(); });
        auto target = call("Target.createTarget", {{"url", "about:blank"}}, false, stop);
        if (!target || !(*target)["targetId"].is_string()) return fail(error, "the browser did not answer");
        auto attached =
            call("Target.attachToTarget", {{"targetId", (*target)["targetId"]}, {"flatten", true}}, false, stop);
        if (!attached || !(*attached)["sessionId"].is_string()) return fail(error, "the browser gave no page");
        session_ = (*attached)["sessionId"].get<std::string>();
        if (!call("Page.enable", Json::object(), true, stop) ||
            !call("Emulation.setDeviceMetricsOverride",
                  {{"width", o.width}, {"height", o.height}, {"deviceScaleFactor", 1}, {"mobile", false}}, true, stop) ||
            !call("Browser.setDownloadBehavior", {{"behavior", "deny"}}, false, stop))
            return fail(error, "the browser did not set up the page");
        return true;
    }

    Load navigate(const std::string& url, std::chrono::nanoseconds limit, std::stop_token stop) {
        std::stop_callback wake(stop, [this] { poke(); });
        const auto deadline = SteadyClock::now() + limit;
        loaded_ = false;
        const int id = send("Page.navigate", {{"url", url}}, true);
        if (id < 0) return Load::failed;
        bool answered = false;
        for (;;) {
            if (answered && loaded_) break;
            auto m = next(deadline, stop);
            if (!m) {
                if (stop.stop_requested()) return Load::stopped;
                return eof_ ? Load::failed : Load::timed_out;
            }
            if (m->value("id", -1) == id) {
                if (m->contains("error")) return Load::failed;
                const Json& r = (*m)["result"];
                if (r.contains("errorText") && !r["errorText"].get<std::string>().empty()) return Load::failed;
                answered = true;
            }
        }
        // An error page from the server loads like any page: its status tells.
        auto status = evaluate("(performance.getEntriesByType('navigation')[0] || {}).responseStatus || 0");
        if (status && status->is_number() && status->get<int>() >= 400) return Load::failed;
        return Load::complete;
    }

    std::optional<Json> evaluate(const std::string& expression) {
        auto r = call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, true, {});
        if (!r || r->contains("exceptionDetails")) return std::nullopt;
        const Json& v = (*r)["result"];
        return v.contains("value") ? v["value"] : Json();
    }

    std::optional<raster::Canvas> capture(int x, int y, int w, int h) {
        if (w < 1 || h < 1 || w > raster::kMaxSide || h > raster::kMaxSide) return std::nullopt;
        auto r = call("Page.captureScreenshot",
                      {{"format", "png"},
                       {"clip", {{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"scale", 1}}},
                       {"captureBeyondViewport", true}},
                      true, {});
        if (!r || !(*r)["data"].is_string()) return std::nullopt;
        auto png = base64_decode((*r)["data"].get<std::string>());
        if (!png) return std::nullopt;
        return raster::png_decode(*png);
    }

    pid_t pid() const { return pid_; }

private:
    bool fail(std::string* error, const std::string& why) {
        if (error) *error = why;
        return false;
    }

    void poke() {
        if (wake_ >= 0) {
            uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
        }
    }

    int send(const std::string& method, const Json& params, bool in_page) {
        if (fd_ < 0) return -1;
        Json m{{"id", ++last_id_}, {"method", method}, {"params", params}};
        if (in_page) m["sessionId"] = session_;
        std::string text = m.dump();
        text.push_back('\0');
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return -1;
            done += static_cast<size_t>(n);
        }
        return last_id_;
    }

    // The command's result; nullopt when it failed, the browser did not answer within the
    // answer limit, or the stop token was set.
    std::optional<Json> call(const std::string& method, const Json& params, bool in_page, std::stop_token stop) {
        const int id = send(method, params, in_page);
        if (id < 0) return std::nullopt;
        const auto deadline = SteadyClock::now() + limit_;
        for (;;) {
            auto m = next(deadline, stop);
            if (!m) return std::nullopt;
            if (m->value("id", -1) != id) continue;
            if (m->contains("error") || !m->contains("result")) return std::nullopt;
            return (*m)["result"];
        }
    }

    // The next message from the browser (events it needs answered are answered here).
    std::optional<Json> next(SteadyClock::time_point deadline, const std::stop_token& stop) {
        for (;;) {
            const size_t end = buf_.find('\0');
            if (end != std::string::npos) {
                Json m = Json::parse(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
                buf_.erase(0, end + 1);
                if (m.is_discarded() || !m.is_object()) continue;
                note_event(m);
                return m;
            }
            if (eof_ || stop.stop_requested()) return std::nullopt;
            const auto now = SteadyClock::now();
            if (now >= deadline) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            int r = ::poll(p, 2, static_cast<int>(std::min<long long>(left, 60000)));
            if (r < 0 && errno != EINTR) return std::nullopt;
            if (r <= 0) continue;
            if (p[1].revents & POLLIN) {
                uint64_t v;
                [[maybe_unused]] ssize_t n = ::read(wake_, &v, sizeof v);
            }
            if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char chunk[65536];
                ssize_t n = ::read(fd_, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    eof_ = true;
                    continue;
                }
                buf_.append(chunk, static_cast<size_t>(n));
            }
        }
    }

    void note_event(const Json& m) {
        const std::string method = m.value("method", "");
        if (method.empty() || m.value("sessionId", "") != session_) return;
        if (method == "Page.loadEventFired") loaded_ = true;
        // The page shows no dialogs: each is dismissed as it opens.
        if (method == "Page.javascriptDialogOpening") send("Page.handleJavaScriptDialog", {{"accept", false}}, true);
    }

    void close() {
        if (pid_ > 0) {
            send("Browser.close", Json::object(), false);
            const auto until = SteadyClock::now() + std::chrono::seconds(3);
            bool ended = false;
            while (!ended && SteadyClock::now() < until) {
                int status;
                pid_t r = ::waitpid(pid_, &status, WNOHANG);
                if (r == pid_ || (r < 0 && errno != EINTR)) {
                    ended = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a poll of the exit, not a wait
            }
            // What is left of the browser's processes goes with its group.
            ::kill(-pid_, SIGKILL);
            if (!ended) wait_process(pid_);
            pid_ = -1;
        }
        if (fd_ >= 0) ::close(fd_);
        if (wake_ >= 0) ::close(wake_);
        fd_ = wake_ = -1;
        remove_profile(profile_);
        remove_profile(scratch_);
        profile_.clear();
        scratch_.clear();
    }

    // A fresh folder "qv-page-XXXXXX" in `parent`; "" when it cannot be made.
    static std::string make_folder(const std::string& parent) {
        std::string templ = parent + "/qv-page-XXXXXX";
        return ::mkdtemp(templ.data()) ? templ : std::string();
    }

    std::chrono::milliseconds limit_{30000};
    std::string profile_, scratch_;
    pid_t pid_ = -1;
    int fd_ = -1, wake_ = -1;
    int last_id_ = 0;
    std::string session_;
    std::string buf_;
    bool eof_ = false;
    bool loaded_ = false;
};

HeadlessPage::HeadlessPage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HeadlessPage::~HeadlessPage() = default;

// The protocol's messages come from another program: a value of an unexpected type ends the
// call as the browser's failure, never as an exception to the caller.
std::unique_ptr<HeadlessPage> HeadlessPage::open(const Options& options, std::stop_token stop, std::string* error) {
    auto impl = std::make_unique<Impl>();
    try {
        if (!impl->start(options, stop, error)) return nullptr;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return nullptr;
    }
    return std::unique_ptr<HeadlessPage>(new HeadlessPage(std::move(impl)));
}

Load HeadlessPage::navigate(const std::string& url, std::chrono::nanoseconds limit, std::stop_token stop) {
    try {
        return impl_->navigate(url, limit, stop);
    } catch (const std::exception&) {
        return Load::failed;
    }
}
std::optional<nlohmann::json> HeadlessPage::evaluate(const std::string& expression) {
    try {
        return impl_->evaluate(expression);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
std::optional<raster::Canvas> HeadlessPage::capture(int x, int y, int w, int h) {
    try {
        return impl_->capture(x, y, w, h);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
pid_t HeadlessPage::pid() const { return impl_->pid(); }

}  // namespace qv::page
