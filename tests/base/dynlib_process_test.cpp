#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "qv/clock.hpp"
#include "qv/dynlib.hpp"
#include "qv/fs.hpp"
#include "qv/process.hpp"
#include "qvtest/temp_dir.hpp"

TEST(DynLib, TellsMissingLibraryFromMissingEntryPoint) {
    qv::DynLib lib;
    ASSERT_TRUE(lib.open(QV_DYNLIB_FIXTURE));
    auto* answer = lib.function<int(int)>("fixture_answer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(20), 41);
    EXPECT_EQ(lib.status(), qv::DynLib::Status::ok);

    EXPECT_EQ(lib.symbol("no_such_entry"), nullptr);
    EXPECT_EQ(lib.status(), qv::DynLib::Status::entry_missing);
    EXPECT_NE(lib.error().find("no_such_entry"), std::string::npos) << lib.error();

    // Moving keeps the library loaded and usable.
    qv::DynLib moved = std::move(lib);
    EXPECT_FALSE(lib.loaded());
    EXPECT_NE(moved.symbol("fixture_answer"), nullptr);

    struct {
        std::string path;
    } missing[] = {{"/nonexistent/glyphread.so"}, {"libm.so.6"}, {"relative/dir/x.so"}, {""}};
    for (auto& m : missing) {
        qv::DynLib l;
        EXPECT_FALSE(l.open(m.path)) << m.path;
        EXPECT_EQ(l.status(), qv::DynLib::Status::library_missing) << m.path;
        EXPECT_FALSE(l.error().empty());
        EXPECT_EQ(l.symbol("fixture_answer"), nullptr);
        EXPECT_EQ(l.status(), qv::DynLib::Status::library_missing);
    }
    // A file that is not a library is "library missing" with the loader's text.
    qv::DynLib notlib;
    EXPECT_FALSE(notlib.open(QV_SOURCE_DIR "/tests/base/fixture/dynlib_fixture.cpp"));
    EXPECT_EQ(notlib.status(), qv::DynLib::Status::library_missing);
}

TEST(DynLib, HeldModuleStaysLoadedUntilTheHoldEnds) {
    auto loaded = [] {
        void* h = ::dlopen(QV_DYNLIB_FIXTURE, RTLD_NOW | RTLD_NOLOAD);
        if (h) ::dlclose(h);
        return h != nullptr;
    };
    qv::DynLib lib;
    ASSERT_TRUE(lib.open(QV_DYNLIB_FIXTURE));
    auto* answer = lib.function<int(int)>("fixture_answer");
    ASSERT_NE(answer, nullptr);
    qv::DynLib hold;
    ASSERT_TRUE(hold.hold_module_of(reinterpret_cast<const void*>(answer))) << hold.error();
    EXPECT_EQ(hold.path(), QV_DYNLIB_FIXTURE);
    lib.close();
    ASSERT_TRUE(loaded()) << "the hold keeps it";
    EXPECT_EQ(answer(1), 3);
    hold.close();
    EXPECT_FALSE(loaded());

    int on_the_stack = 0;
    EXPECT_FALSE(hold.hold_module_of(&on_the_stack));
    EXPECT_FALSE(hold.loaded());
}

TEST(Process, ArgumentsArriveLiterallyWithoutAShell) {
    qvtest::TempDir tmp("qvproc");
    const std::string& dir = tmp.path();
    std::string out = dir + "/args.txt";
    std::vector<std::string> argv = {QV_ARGV_DUMP, out, "7", "two words", "$(touch " + dir + "/pwned)",
                                     "; rm -rf /", "\"quoted\" 'single'", "*", "", "中文 参数"};
    qv::SpawnOptions opt;
    opt.cwd = dir;
    std::string err;
    EXPECT_EQ(qv::run_process(argv, opt, &err), 7) << err;
    EXPECT_EQ(qv::read_file(out).value(), "two words\n$(touch " + dir + "/pwned)\n; rm -rf /\n"
                                          "\"quoted\" 'single'\n*\n\n中文 参数\ncwd=" + dir + "\n");
    EXPECT_FALSE(qv::file_exists(dir + "/pwned"));
}

TEST(Process, StartFailuresAndWaits) {
    std::string err;
    EXPECT_FALSE(qv::spawn_process({"/nonexistent/program"}, {}, &err));
    EXPECT_NE(err.find("/nonexistent/program"), std::string::npos);
    EXPECT_EQ(qv::run_process({}), -1);
    // A bare name is found on PATH only when asked.
    EXPECT_FALSE(qv::spawn_process({"true"}));
    qv::SpawnOptions path;
    path.search_path = true;
    EXPECT_EQ(qv::run_process({"true"}, path), 0);
    EXPECT_EQ(qv::run_process({"false"}, path), 1);

    auto pid = qv::spawn_process({"sleep", "5"}, path);
    ASSERT_TRUE(pid);
    EXPECT_FALSE(qv::wait_process_for(*pid, 50));
    ::kill(*pid, SIGTERM);
    EXPECT_EQ(qv::wait_process(*pid), 128 + SIGTERM);
}

TEST(Process, GivenVariablesReplaceTheCallersOwnAndTheRestGoWith) {
    ::setenv("QV_PROC_TEST_A", "caller", 1);
    ::setenv("QV_PROC_TEST_AB", "kept", 1);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    qv::SpawnOptions opt;
    opt.search_path = true;
    opt.fds = {{3, p[1]}};
    opt.env = {"QV_PROC_TEST_A=given", "QV_PROC_TEST_NEW=a=b"};
    auto pid = qv::spawn_process({"sh", "-c", "env | grep '^QV_PROC_TEST_' | sort >&3"}, opt);
    ::close(p[1]);
    ASSERT_TRUE(pid);
    EXPECT_EQ(qv::wait_process(*pid), 0);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    EXPECT_EQ(got, "QV_PROC_TEST_A=given\nQV_PROC_TEST_AB=kept\nQV_PROC_TEST_NEW=a=b\n");
    ::unsetenv("QV_PROC_TEST_A");
    ::unsetenv("QV_PROC_TEST_AB");
}

TEST(Process, HandedDescriptorsArriveUnderTheirNumbers) {
    // Two close-on-exec pipes handed crosswise: the program writes to its 4 and 3, which are our
    // pipes' write ends, whatever numbers those have here (one may already be 3 or 4).
    int a[2], b[2];
    ASSERT_EQ(::pipe2(a, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(b, O_CLOEXEC), 0);
    qv::SpawnOptions opt;
    opt.search_path = true;
    opt.fds = {{4, a[1]}, {3, b[1]}};
    opt.own_process_group = true;
    // The program also tells its process group: its own.
    auto pid = qv::spawn_process({"sh", "-c", "echo four >&4; echo three >&3; cut -d' ' -f5 /proc/$$/stat >&4"}, opt);
    ::close(a[1]);
    ::close(b[1]);
    ASSERT_TRUE(pid);
    EXPECT_EQ(qv::wait_process(*pid), 0);
    auto drain = [](int fd) {
        std::string s;
        char buf[256];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
        ::close(fd);
        return s;
    };
    EXPECT_EQ(drain(a[0]), "four\n" + std::to_string(*pid) + "\n");
    EXPECT_EQ(drain(b[0]), "three\n");
}
