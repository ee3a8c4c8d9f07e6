#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "qv/fs.hpp"

TEST(Fs, EitherSeparator) {
    EXPECT_EQ(qv::native_path(".\\Records\\2026-12-31"), "./Records/2026-12-31");
    EXPECT_EQ(qv::path_join("/a/b", "c\\d.wav"), "/a/b/c/d.wav");
    EXPECT_EQ(qv::dir_name("/a/b\\c.txt"), "/a/b");
    EXPECT_EQ(qv::base_name("x\\y.txt"), "y.txt");
}

TEST(Fs, AtomicWriteReplacesWholeFileAndKeepsMode) {
    char tmpl[] = "/tmp/qvfsXXXXXX";
    std::string dir = mkdtemp(tmpl);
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
    std::filesystem::remove_all(dir);
}
