#pragma once
// A program of the build as another process, its stdin and stdout on pipes: the tests' shared
// helper, with these tests' own texts for a line that did not come ("<timeout>", "<eof>").
#include <chrono>
#include <string>
#include <vector>

#include "qvtest/process.hpp"

namespace lbtest {

class Proc {
public:
    Proc(std::vector<std::string> args, const std::vector<std::string>& extra_env = {})
        : p_(std::move(args), options(extra_env)) {}

    bool started() const { return p_.started(); }
    std::string read_line(int ms = 10000) {
        auto l = p_.read_line(std::chrono::milliseconds(ms));
        return l ? *l : p_.output_ended() ? "<eof>" : "<timeout>";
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
    bool send(const std::string& line) { return p_.send(line); }
    std::string command(const std::string& c) { return send(c) ? read_line() : "<write failed>"; }
    // Ends input and waits for the exit status (-1 when it had not ended in time).
    int finish(int ms = 10000) { return p_.finish(std::chrono::milliseconds(ms)).value_or(-1); }

private:
    static qvtest::ProcessOptions options(const std::vector<std::string>& env) {
        qvtest::ProcessOptions o;
        o.env = env;
        return o;
    }
    qvtest::Process p_;
};

}  // namespace lbtest
