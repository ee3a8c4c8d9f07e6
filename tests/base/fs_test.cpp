#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "qv/fs.hpp"
#include "qvtest/temp_dir.hpp"

TEST(Fs, EitherSeparator) {
    EXPECT_EQ(qv::native_path(".\\Records\\2026-12-31"), "./Records/2026-12-31");
    EXPECT_EQ(qv::path_join("/a/b", "c\\d.wav"), "/a/b/c/d.wav");
    EXPECT_EQ(qv::dir_name("/a/b\\c.txt"), "/a/b");
    EXPECT_EQ(qv::base_name("x\\y.txt"), "y.txt");
}

TEST(Fs, AtomicWriteReplacesWholeFileAndKeepsMode) {
    qvtest::TempDir tmp("qvfs");
    const std::string& dir = tmp.path();
    std::string f = dir + "/f.txt";
    ASSERT_TRUE(qv::write_file_atomic(f, "one"));
    std::filesystem::permissions(f, std::filesystem::perms(0600));
    ASSERT_TRUE(qv::write_file_atomic(f, "two"));
    EXPECT_EQ(qv::read_file(f).value(), "two");
    EXPECT_EQ(std::filesystem::status(f).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));
    EXPECT_FALSE(qv::write_file_atomic(dir + "/missing/f.txt", "x"));
    ASSERT_TRUE(qv::make_dirs(dir + "/p/q/r"));
    EXPECT_TRUE(qv::dir_exists(dir + "/p/q/r"));
}

TEST(Fs, PathWithinFolder) {
    qvtest::TempDir tmp("qvfs");
    const std::string& dir = tmp.path();
    std::string rec = dir + "/Records";
    ASSERT_TRUE(qv::make_dirs(rec + "/2026-12-31"));
    std::filesystem::create_directory_symlink("/etc", rec + "/outside");
    EXPECT_EQ(qv::normalize_path("/a/./b//../c/"), "/a/c");
    EXPECT_EQ(qv::normalize_path("/../.."), "/");
    struct {
        std::string path;
        bool inside;
    } cases[] = {
        {rec + "/2026-12-31/101500.wav", true},
        {rec + "\\2026-12-31\\101500.wav", true},     // stored with backslashes
        {rec + "/not-yet/made.wav", true},              // missing folders are judged by text
        {rec + "/../Data.mdb", false},
        {rec + "/2026-12-31/../../Config.ini", false},
        {rec, false},                                   // the folder itself
        {rec + "x/a.wav", false},                       // a sibling with the same beginning
        {rec + "/outside/passwd", false},               // through a link that leaves the folder
        {"/etc/passwd", false},
    };
    for (auto& c : cases) EXPECT_EQ(qv::path_within(rec + "/", c.path), c.inside) << c.path;
    EXPECT_TRUE(qv::path_within(dir + "/./Records/..", rec + "/x.wav"));
}
