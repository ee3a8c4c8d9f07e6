// The tests' own helpers, against ordinary system programs: a fault here would let every
// test that starts a program or makes a folder pass or fail for the wrong reason.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "qvtest/process.hpp"
#include "qvtest/temp_dir.hpp"

using namespace std::chrono_literals;

namespace {
qvtest::ProcessOptions on_path(std::vector<std::string> env = {}, bool merge_stderr = false) {
    qvtest::ProcessOptions o;
    o.env = std::move(env);
    o.search_path = true;
    o.merge_stderr = merge_stderr;
    return o;
}
}  // namespace

TEST(SupportProcess, LinesBothWaysAndTheEndOfOutput) {
    qvtest::Process cat({"cat"}, on_path());
    ASSERT_TRUE(cat.started());
    ASSERT_TRUE(cat.send("one"));
    ASSERT_TRUE(cat.send("two words"));
    EXPECT_EQ(cat.read_line(), "one");
    EXPECT_EQ(cat.read_line(), "two words");
    EXPECT_EQ(cat.read_line(50ms), std::nullopt);  // nothing more yet: a time-out, not the end
    EXPECT_FALSE(cat.output_ended());
    EXPECT_EQ(cat.finish(), 0);
    EXPECT_EQ(cat.read_line(), std::nullopt);
    EXPECT_TRUE(cat.output_ended());
}

TEST(SupportProcess, ExitCodesSignalsAndFailures) {
    struct {
        std::vector<std::string> argv;
        std::chrono::milliseconds limit;
        int want;
    } cases[] = {
        {{"sh", "-c", "exit 3"}, 30s, 3},
        {{"sh", "-c", "kill -TERM $$"}, 30s, 128 + 15},
        {{"/no/such/program"}, 30s, -1},
        {{"sleep", "30"}, 200ms, -1},  // still running at the limit: killed
    };
    for (auto& c : cases) EXPECT_EQ(qvtest::run(c.argv, nullptr, on_path(), c.limit), c.want) << c.argv.back();
}

TEST(SupportProcess, OutputEnvironmentAndArgumentsReachTheProgram) {
    ::setenv("QVTEST_SUPPORT", "parent", 1);
    std::string out;
    EXPECT_EQ(qvtest::run({"sh", "-c", "echo \"$QVTEST_SUPPORT|$1\"; env | grep -c '^QVTEST_SUPPORT='; echo err >&2",
                           "sh", "$(no shell) 'x'"},
                          &out, on_path({"QVTEST_SUPPORT=child"}, true)),
              0);
    EXPECT_EQ(out, "child|$(no shell) 'x'\n1\nerr\n");
    ::unsetenv("QVTEST_SUPPORT");
}

TEST(SupportProcess, AProgramThatStoppedReadingFailsTheWriteNotTheTest) {
    qvtest::Process p({"true"}, on_path());
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.read_line(), std::nullopt);  // its output ends when it does
    EXPECT_TRUE(p.output_ended());
    EXPECT_FALSE(p.send(std::string(1 << 20, 'x')));
    // The program itself gets the default action of a broken pipe back.
    std::string status;
    ASSERT_EQ(qvtest::run({"grep", "SigIgn", "/proc/self/status"}, &status, on_path()), 0);
    const unsigned long ignored = std::stoul(status.substr(status.find(':') + 1), nullptr, 16);
    EXPECT_EQ(ignored & (1ul << (SIGPIPE - 1)), 0u) << status;
}

TEST(SupportTempDir, RemovedWholeAndNothingOutsideIt) {
    std::string kept;
    {
        qvtest::TempDir dir("qvsupport");
        ASSERT_FALSE(dir.path().empty());
        kept = dir.path();
        std::filesystem::create_directories(dir / "a/b");
        std::ofstream(dir.file("a/b/f.txt")) << "x";
        // Only a folder directly inside the temporary folder is ever removed.
        EXPECT_FALSE(qvtest::remove_tree(dir.file("a")));
        EXPECT_FALSE(qvtest::remove_tree(dir.path() + "/.."));
        EXPECT_FALSE(qvtest::remove_tree(std::filesystem::temp_directory_path().string()));
        EXPECT_FALSE(qvtest::remove_tree(""));
        EXPECT_TRUE(std::filesystem::exists(dir.file("a/b/f.txt")));
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}
