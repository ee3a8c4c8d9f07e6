#pragma once
// Starting programs: always with an argument vector (posix_spawn), never through a shell, so
// no argument can turn into a command of its own.
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

struct SpawnOptions {
    // Look argv[0] up on PATH when it holds no '/' (the usual way a program is found by name).
    bool search_path = false;
    // Folder the program starts in; empty: the caller's.
    std::string cwd;
    // Descriptors handed to the program: {number in the program, descriptor of ours}. Ours
    // may be close-on-exec (they should be, so that no other program inherits them).
    std::vector<std::pair<int, int>> fds;
    // Standard output and error to /dev/null (a program that talks a lot on them).
    bool quiet = false;
    // The program leads a process group of its own, so that it and every process it starts
    // can be ended together (kill(-pid, ...)).
    bool own_process_group = false;
    // "NAME=VALUE" entries that the program gets in place of (or beside) the caller's own
    // variables of those names; the rest of the caller's environment goes with them.
    std::vector<std::string> env;
};

// Starts argv[0] with the arguments; the process id, or nullopt with the reason in `error`.
// Standard input, output and error are the caller's; no other descriptor of ours is inherited
// (the system opens its files close-on-exec).
std::optional<pid_t> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options = {},
                                   std::string* error = nullptr);

// Waits for a started process: its exit code, 128 + signal number when a signal ended it,
// -1 when it cannot be waited for.
int wait_process(pid_t pid);
// Waits at most `timeout_ms` of simulated time; nullopt when it is still running.
std::optional<int> wait_process_for(pid_t pid, long timeout_ms);

// spawn_process then wait_process: the exit code, or -1 when it could not start.
int run_process(const std::vector<std::string>& argv, const SpawnOptions& options = {},
                std::string* error = nullptr);

}  // namespace qv
