#pragma once
// The line-box simulator as a program of its own: started on a socket folder, driven through
// its standard input one command a line, each answered with one line on its output (the
// tests' shared process helper underneath).
#include <chrono>
#include <string>
#include <vector>

#include "qvtest/process.hpp"

namespace plugintest {

class SimProcess {
public:
    SimProcess(const std::string& program, const std::vector<std::string>& args) : p_(argv(program, args)) {
        if (p_.started()) ready_ = line(20000).rfind("ready", 0) == 0;
    }
    ~SimProcess() { p_.send("quit"); }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool ready() const { return ready_; }
    // One command and its answer ("" when none comes within the limit).
    std::string cmd(const std::string& command, int timeout_ms = 20000) {
        if (!p_.send(command)) return "";
        return line(timeout_ms);
    }

private:
    static std::vector<std::string> argv(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    std::string line(int timeout_ms) { return p_.read_line(std::chrono::milliseconds(timeout_ms)).value_or(""); }

    qvtest::Process p_;
    bool ready_ = false;
};

}  // namespace plugintest
