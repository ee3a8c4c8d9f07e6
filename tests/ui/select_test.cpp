// Which back end a process gets from QV_UI and the display, each case in a process of its own
// (the choice is made once per module).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Outcome {
    std::string out;
    int status = -1;
};

Outcome run(const std::vector<std::string>& env, const std::string& library = QVUI_LIBRARY) {
    int p[2];
    if (::pipe(p) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    std::vector<std::string> args{QVUI_WHICH, library};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> e = env;
    e.push_back("PATH=/usr/bin:/bin");
    for (auto& v : e) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid;
    Outcome r;
    if (::posix_spawn(&pid, QVUI_WHICH, &fa, nullptr, argv.data(), envp.data()) != 0) return r;
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    char buf[256];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    ::waitpid(pid, &r.status, 0);
    return r;
}

}  // namespace

TEST(BackendChoice, FollowsQvUiAndTheDisplay) {
    const std::string offscreen = "QT_QPA_PLATFORM=offscreen";
    struct Case {
        const char* name;
        std::vector<std::string> env;
        const char* want;
    } cases[] = {
        {"no display", {}, "stderr"},
        {"a display", {"DISPLAY=:qv", offscreen}, "windows"},
        {"a Wayland display", {"WAYLAND_DISPLAY=qv-0", offscreen}, "windows"},
        {"QV_UI=stderr with a display", {"QV_UI=stderr", "DISPLAY=:qv", offscreen}, "stderr"},
        {"QV_UI=script with a display", {"QV_UI=script:/nonexistent/answers", "DISPLAY=:qv", offscreen}, "script"},
        // Qt's X11 platform would end the process on a display it cannot open.
        {"a display that cannot be opened", {"DISPLAY=:7391"}, "stderr"},
        {"an empty DISPLAY", {"DISPLAY=", offscreen}, "stderr"},
    };
    for (const Case& c : cases) {
        Outcome r = run(c.env);
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << c.name;
        EXPECT_EQ(r.out, std::string(c.want) + "\n") << c.name;
    }
}

TEST(BackendChoice, WithoutTheWindowLibraryBoxesGoToStderr) {
    Outcome r = run({"DISPLAY=:qv", "QT_QPA_PLATFORM=offscreen"}, "/nonexistent/libqvui_qt.so");
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
    EXPECT_EQ(r.out, "stderr\n");
}
