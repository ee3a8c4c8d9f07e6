#pragma once
// A program of the build as another process, its stdin and stdout on pipes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace lbtest {

class Proc {
public:
    Proc(std::vector<std::string> args, const std::vector<std::string>& extra_env = {}) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_store(extra_env);
        for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env_store) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Proc() {
        if (to_ >= 0) close(to_);  // end of input ends the program
        if (pid_ > 0) {
            int st;
            for (int i = 0; i < 1000 && waitpid(pid_, &st, WNOHANG) == 0; ++i) usleep(10000);
            if (waitpid(pid_, &st, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
            }
        }
        if (from_ >= 0) close(from_);
    }
    Proc(const Proc&) = delete;
    Proc& operator=(const Proc&) = delete;

    bool started() const { return pid_ > 0; }
    std::string read_line(int ms = 10000) {
        for (;;) {
            auto nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return l;
            }
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return "<timeout>";
            char b[512];
            ssize_t n = read(from_, b, sizeof b);
            if (n <= 0) return "<eof>";
            buf_.append(b, static_cast<size_t>(n));
        }
    }
    // Lines up to and including the first that contains `what` (all of them when it never comes).
    std::vector<std::string> read_until(const std::string& what, int ms = 10000) {
        std::vector<std::string> lines;
        for (;;) {
            std::string l = read_line(ms);
            lines.push_back(l);
            if (l.find(what) != std::string::npos || l == "<timeout>" || l == "<eof>") return lines;
        }
    }
    bool send(const std::string& line) {
        std::string l = line + "\n";
        return write(to_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
    }
    std::string command(const std::string& c) { return send(c) ? read_line() : "<write failed>"; }
    // Ends input and waits for the exit status (-1 when it had to be killed).
    int finish(int ms = 10000) {
        if (to_ >= 0) close(to_), to_ = -1;
        int st = 0;
        for (int i = 0; i < ms / 10; ++i) {
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            usleep(10000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buf_;
};

}  // namespace lbtest
