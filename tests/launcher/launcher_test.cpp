// The built launcher started as a shop's shortcut would start it, with a browser of our own
// first on PATH that writes its arguments, NUL-separated, to a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qvtest/temp_dir.hpp"

namespace {

// The host is a macro holding a string literal, joined to its neighbours when compiled. The
// expected addresses are built from this value, so the tests follow the host the build sets.
const std::string kLogin = "http://" QV_LOGIN_HOST "/Login.aspx";

class Launcher : public ::testing::Test {
protected:
    void SetUp() override {
        log = dir + "/argv";
        // The script writes to a .part file and renames it, so the log appears complete or not at
        // all, which browser_args() relies on. The stream is a temporary, closed at the end of the
        // statement, before the script is made executable and run.
        std::ofstream(dir + "/" QV_LAUNCHER_BROWSER)
            << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$QV_ARGV_LOG.part\" && mv \"$QV_ARGV_LOG.part\" \"$QV_ARGV_LOG\"\n";
        ::chmod((dir + "/" QV_LAUNCHER_BROWSER).c_str(), 0755);
    }
    // Runs the launcher with the arguments; its exit code, and what it wrote on stderr.
    int run(const std::vector<std::string>& args, bool with_browser = true) {
        std::vector<std::string> all{QV_OUT_DIR "/launcher"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv points into the strings of all, which must not grow or change from here until the
        // spawn.
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Without our browser, PATH names no folder at all, so an installed browser cannot answer.
        std::vector<std::string> env{"PATH=" + (with_browser ? dir + ":/usr/bin:/bin" : dir + "/none"),
                                     "QV_ARGV_LOG=" + log};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int err[2];
        if (::pipe(err) != 0) return -1;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        posix_spawn_file_actions_addclose(&fa, err[0]);
        pid_t pid;
        int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(err[1]);
        if (rc != 0) return -1;
        stderr_text.clear();
        char b[512];
        // The read ends when no process holds the pipe's write end any more, which is why the
        // parent closes its own copy first.
        for (ssize_t n; (n = ::read(err[0], b, sizeof b)) > 0;) stderr_text.append(b, static_cast<size_t>(n));
        ::close(err[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Exit codes run from 0 to 255, so -1 can only mean that the launcher was not started or
        // did not exit normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The browser's arguments, once it has written them (bounded wait).
    std::vector<std::string> browser_args() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::access(log.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // If the wait ran out there is no file to open, and the result is an empty list.
        std::ifstream f(log, std::ios::binary);
        std::vector<std::string> out;
        for (std::string a; std::getline(f, a, '\0');) out.push_back(a);
        return out;
    }

    // Must stay ahead of dir: members are initialised in the order they are declared, and dir
    // takes its value from tmp.
    qvtest::TempDir tmp{"qv-launcher"};
    std::string dir = tmp.path(), log, stderr_text;
};

TEST_F(Launcher, CommandLineBecomesTheQueryInOneArgument) {
    struct Case {
        std::vector<std::string> args;
        std::string address;
    };
    const std::vector<Case> cases = {
        {{}, kLogin},
        {{"a=1&b=2"}, kLogin + "?a=1&b=2"},
        {{"x"}, kLogin},
        {{"\xe4\xbc\x9a"}, kLogin},  // one character of three bytes
        {{"\xe4\xbc\x9a\xe5\x91\x98"}, kLogin + "?\xe4\xbc\x9a\xe5\x91\x98"},
        {{"a", "b"}, kLogin + "?a b"},
        {{"id=7 --renderer-cmd-prefix=\"/bin/sh -c 'x'\"", "--no-sandbox"},
         kLogin + "?id=7 --renderer-cmd-prefix=\"/bin/sh -c 'x'\" --no-sandbox"},
    };
    // The log is removed before each run, or browser_args() would find the last case's file and
    // return it at once. Comparing the whole list also proves that quotes and a text like
    // --no-sandbox stay inside the one --app argument.
    for (const auto& c : cases) {
        ::unlink(log.c_str());
        ASSERT_EQ(run(c.args), 0);
        const std::vector<std::string> want{"--app=" + c.address, "--start-maximized"};
        EXPECT_EQ(browser_args(), want) << c.address;
    }
}

TEST_F(Launcher, AnOverlongAddressIsRefusedWhole) {
    // The limit of 2000 counts the whole address: login page, question mark and query. One q more
    // makes 2001 bytes, which must be refused, not cut, and still end with 0.
    const size_t room = 2000 - kLogin.size() - 1;  // after "?"
    ASSERT_EQ(run({std::string(room, 'q')}), 0);
    EXPECT_EQ(browser_args().at(0).size(), std::string("--app=").size() + 2000) << "2,000 bytes still go";
    ::unlink(log.c_str());
    ASSERT_EQ(run({std::string(room + 1, 'q')}), 0);
    EXPECT_NE(stderr_text.find("too long"), std::string::npos) << stderr_text;
    EXPECT_NE(::access(log.c_str(), F_OK), 0) << "the browser was started";
}

TEST_F(Launcher, NoBrowserStillEndsWithZero) {
    EXPECT_EQ(run({"a=1"}, false), 0);
    EXPECT_NE(stderr_text.find("cannot start"), std::string::npos) << stderr_text;
}

}  // namespace
