/*
 * Runs a child program with its standard input and output on pipes and talks to it line by line
 * under time limits. The constructor spawns the child and keeps the two parent ends; reads collect
 * in buf_, which read_line and read_all share, so text left by one is returned by the other.
 * finish closes the input, waits for the exit and clears pid_, which is how the other code tells a
 * reaped child from a running one. run chains these steps for a single command.
 */
#include "qvtest/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

extern char** environ;

namespace qvtest {

namespace {

using Clock = std::chrono::steady_clock;

// A program that stopped reading must not end the test with SIGPIPE: writes fail instead.
// The child gets the default action back (see the spawn attributes).
void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::vector<std::string> merged_env(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // Compares whole names up to the '=', so an extra "A=2" drops an inherited "A=1" but
        // leaves "AB=1". The child then sees one value for the name instead of two competing
        // entries.
        for (const auto& x : extra) replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced) env.push_back(std::move(entry));
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::optional<int> exit_code(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shell's convention: a child ended by SIGTERM (15) gives 128 + 15 = 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
}

}  // namespace

Process::Process(std::vector<std::string> argv, ProcessOptions options) {
    if (argv.empty()) return;
    ignore_sigpipe();
    int in[2], out[2];
    // Close-on-exec keeps the pipe ends out of the child except for the copies dup2 makes on 0, 1
    // and 2, which lose the flag. A child that inherited in[1] would hold its own input open and
    // never see it end.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (options.merge_stderr) posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    // These pointers reach into the strings of argv and env, so neither vector may change before
    // the spawn call returns.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env = merged_env(options.env);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = options.search_path ? ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data())
                                 : ::posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // The parent has already dropped the child's ends by now; with out[1] still open here, reads
    // would never reach the end of output. On a failed spawn the other two ends go as well and the
    // members keep their initial values.
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return;
    }
    pid_ = pid;
    to_ = in[1];
    from_ = out[0];
}

Process::~Process() {
    close_input();  // end of input ends the programs these tests drive
    // finish also returns nothing when waitpid fails, but then it has reset pid_. The second test
    // of pid_ therefore limits the kill to a child that outlived the ten seconds.
    if (pid_ > 0 && !finish(milliseconds(10000)) && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) ::close(from_);
}

bool Process::send(const std::string& line) {
    if (to_ < 0) return false;
    const std::string l = line + "\n";
    size_t done = 0;
    while (done < l.size()) {
        ssize_t n = ::write(to_, l.data() + done, l.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A child that has closed its input makes write fail with EPIPE, because SIGPIPE is
        // ignored; part of the line may already have been written.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> Process::read_line(milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        // Buffered lines are served before the limit or the end of output is looked at, so lines
        // that arrived together are still returned one by one after the child has exited.
        auto nl = buf_.find('\n');
        if (nl != std::string::npos) {
            std::string l = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            return l;
        }
        if (ended_ || from_ < 0) return std::nullopt;
        auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        pollfd p{from_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char b[4096];
        ssize_t n = ::read(from_, b, sizeof b);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Going round once more delivers a complete line if one is buffered, and otherwise
            // returns nothing. An unfinished last line stays in buf_ for read_all.
            ended_ = true;
            continue;  // a last line without its newline is still no line
        }
        buf_.append(b, static_cast<size_t>(n));
    }
}

// Returns whatever has arrived by the end of output or the limit, including text read_line left
// behind, and empties the buffer. Only ended_ tells the two outcomes apart.
std::string Process::read_all(milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!ended_ && from_ >= 0) {
        auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{from_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char b[4096];
        ssize_t n = ::read(from_, b, sizeof b);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_ = true;
            break;
        }
        buf_.append(b, static_cast<size_t>(n));
    }
    std::string all;
    all.swap(buf_);
    return all;
}

void Process::close_input() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
}

std::optional<int> Process::finish(milliseconds limit) {
    close_input();
    if (pid_ <= 0) return std::nullopt;
    const auto end = Clock::now() + limit;
    for (;;) {
        int st = 0;
        // Checked before the clock, so a limit of zero still collects a child that has already
        // exited.
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // The pid may be reused once the child is reaped, so it must not be waited for or
            // killed again. A second finish returns nothing.
            pid_ = -1;
            return exit_code(st).value_or(-1);
        }
        if (r < 0 && errno != EINTR) {
            pid_ = -1;
            return std::nullopt;
        }
        if (Clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(2));
    }
}

int run(const std::vector<std::string>& argv, std::string* out, const ProcessOptions& options, milliseconds limit) {
    const auto end = Clock::now() + limit;
    Process p(argv, options);
    if (!p.started()) return -1;
    p.close_input();
    // Output is drained before waiting, since a child blocked on a full pipe would never exit.
    std::string text = p.read_all(limit);
    if (out) *out = std::move(text);
    // One limit covers both steps: if reading used 150 of 200 ms, finish gets at most the
    // remaining 50.
    auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
    auto code = p.finish(left.count() > 0 ? left : milliseconds(0));
    if (!code) {
        if (p.pid() > 0) ::kill(p.pid(), SIGKILL);  // the destructor reaps it
        return -1;
    }
    return *code;
}

}  // namespace qvtest
