#pragma once
// A program as another process, its standard input and output on pipes: lines sent to it,
// lines read back with a bound on the wait. Programs start with an argument vector, never
// through a shell. Waits are in real time: the other process runs on its own clock.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qvtest {

using std::chrono::milliseconds;

struct ProcessOptions {
    // "NAME=value" entries added to (or replacing those of) the caller's environment.
    std::vector<std::string> env;
    // Look argv[0] up on PATH when it holds no '/'.
    bool search_path = false;
    // Standard error on the output pipe too (else it stays the caller's).
    bool merge_stderr = false;
};

class Process {
public:
    explicit Process(std::vector<std::string> argv, ProcessOptions options = {});
    // Ends input, waits up to ten seconds for the program to end, then kills it.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Writes the line and a newline; false when the program no longer reads.
    bool send(const std::string& line);
    // The next line of output without its newline; nullopt when none came within the limit
    // or the output ended (output_ended() tells which).
    std::optional<std::string> read_line(milliseconds limit = milliseconds(10000));
    bool output_ended() const { return ended_; }
    // Everything the program writes until its output ends (bounded by the limit).
    std::string read_all(milliseconds limit = milliseconds(60000));

    void close_input();
    // Ends input and waits for the program: its exit code, 128 + the signal that ended it,
    // or nullopt when it is still running after the limit (it keeps running).
    std::optional<int> finish(milliseconds limit = milliseconds(10000));

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    bool ended_ = false;
    std::string buf_;
};

// Runs a program to its end: its exit code (as Process::finish), or -1 when it could not
// start or had not ended within the limit (then it is killed). Its output goes to *out.
int run(const std::vector<std::string>& argv, std::string* out = nullptr, const ProcessOptions& options = {},
        milliseconds limit = milliseconds(60000));

}  // namespace qvtest
