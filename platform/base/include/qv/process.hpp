#pragma once
// Starting programs: always with an argument vector (posix_spawn), never through a shell, so
// no argument can turn into a command of its own.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qv {

struct SpawnOptions {
    // Look argv[0] up on PATH when it holds no '/' (the usual way a program is found by name).
    bool search_path = false;
    // Folder the program starts in; empty: the caller's.
    std::string cwd;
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
