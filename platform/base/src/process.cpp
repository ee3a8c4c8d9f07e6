#include "qv/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "qv/clock.hpp"

extern char** environ;

namespace qv {
namespace {

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// The caller's environment with the given entries put in place of those of their names.
std::vector<char*> environment_with(const std::vector<std::string>& entries) {
    std::vector<char*> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view have(*e);
        const std::string_view name = have.substr(0, have.find('='));
        bool replaced = false;
        for (const std::string& n : entries)
            replaced |= n.size() > name.size() && n.compare(0, name.size(), name) == 0 && n[name.size()] == '=';
        if (!replaced) out.push_back(*e);
    }
    for (const std::string& n : entries) out.push_back(const_cast<char*>(n.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::optional<pid_t> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options,
                                   std::string* error) {
    if (argv.empty() || argv[0].empty()) {
        if (error) *error = "no program to start";
        return std::nullopt;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    // Each handed descriptor is first copied above every number the program is given, so that
    // no copy lands on a descriptor still to be handed, and a descriptor that already has its
    // number still loses close-on-exec in the program (dup2 onto itself would keep it).
    std::vector<int> copies;
    bool copied = true;
    int copy_error = 0;
    for (const auto& [child, ours] : options.fds) {
        int c = ::fcntl(ours, F_DUPFD_CLOEXEC, 100);
        if (c < 0) {
            copied = false;
            copy_error = errno;
            break;
        }
        copies.push_back(c);
    }
    for (size_t i = 0; copied && i < copies.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, copies[i], options.fds[i].first);
    if (options.quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (options.own_process_group) {
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    }
    std::vector<char*> env;
    if (!options.env.empty()) env = environment_with(options.env);
    char* const* envp = options.env.empty() ? environ : env.data();
    pid_t pid = -1;
    int rc = !copied ? copy_error
             : options.search_path ? posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp)
                                   : posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    for (int c : copies) ::close(c);
    if (rc != 0) {
        if (error) *error = argv[0] + ": " + std::strerror(rc);
        return std::nullopt;
    }
    return pid;
}

int wait_process(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r == pid ? decode_status(status) : -1;
}

std::optional<int> wait_process_for(pid_t pid, long timeout_ms) {
    const MonoTime end = mono_now() + Ms(timeout_ms);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return decode_status(status);
        if (r < 0 && errno != EINTR) return -1;
        if (mono_now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // real time: a poll, not a wait
    }
}

int run_process(const std::vector<std::string>& argv, const SpawnOptions& options, std::string* error) {
    auto pid = spawn_process(argv, options, error);
    return pid ? wait_process(*pid) : -1;
}

}  // namespace qv
