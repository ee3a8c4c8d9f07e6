// Writers in parallel on one shared file (also run under ThreadSanitizer): the sidecar lock
// makes each read-modify-write whole, so no writer's change is lost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "qv/fs.hpp"
#include "qv/ini.hpp"
#include "qv/registry.hpp"
#include "qvtest/temp_dir.hpp"

namespace {

template <class F>
void in_parallel(int threads, F f) {
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t) ts.emplace_back(f, t);
    for (auto& t : ts) t.join();
}

std::string key(int t, int i) { return "k" + std::to_string(t) + "_" + std::to_string(i); }

}  // namespace

TEST(SharedFileWriters, IniAndKvBlockLoseNothing) {
    qvtest::TempDir d("qvthr");
    std::string f = d.path() + "/Config.ini";
    const std::string head = "APPNAME:A\r\nTIMEOUT:30\r\n[Parameter]\r\nDays=30\r\n";
    ASSERT_TRUE(qv::write_file_atomic(f, head));
    in_parallel(4, [&](int t) {
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(qv::ini_set_int(f, "Load", key(t, i), i));
            if (t == 0) {
                ASSERT_TRUE(qv::kv_write_block(f, {{"APPNAME", "A"}, {"TIMEOUT", std::to_string(i)}}));
            }
        }
    });
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 20; ++i) EXPECT_EQ(qv::ini_get_int(f, "Load", key(t, i), -1), i);
    EXPECT_EQ(qv::ini_get_int(f, "Parameter", "Days", 0), 30);
    EXPECT_EQ(qv::read_file(f).value().substr(0, 23), "APPNAME:A\r\nTIMEOUT:19\r\n");
}

TEST(SharedFileWriters, RegistryLosesNothing) {
    qvtest::TempDir d("qvthr");
    qv::Registry reg(d.path() + "/registry");
    in_parallel(4, [&](int t) {
        for (int i = 0; i < 15; ++i) ASSERT_TRUE(reg.set_dword("Software\\Load\\T" + std::to_string(t), key(t, i), i));
    });
    for (int t = 0; t < 4; ++t) EXPECT_EQ(reg.values("Software\\Load\\T" + std::to_string(t)).size(), 15u);
}
