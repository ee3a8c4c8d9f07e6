#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "qv/fs.hpp"
#include "qv/registry.hpp"
#include "qvtest/temp_dir.hpp"

namespace {

struct TempHome {
    qvtest::TempDir dir{"qvreg"};
    std::string path = dir.path();
    TempHome() { setenv("XDG_CONFIG_HOME", path.c_str(), 1); }
};

const char* kMapper = "Software\\Microsoft\\Multimedia\\Sound Mapper";

}  // namespace

TEST(Registry, ValuesKeysAndCase) {
    TempHome home;
    qv::Registry reg;
    EXPECT_EQ(reg.file(), home.path + "/qelvanto/registry");
    EXPECT_FALSE(reg.key_exists(kMapper));
    EXPECT_FALSE(reg.get_string(kMapper, "Playback"));

    ASSERT_TRUE(reg.set_dword(kMapper, "SetupPreferredAudioDevicesCount", 100));
    ASSERT_TRUE(reg.set_string(kMapper, "Playback", "扬声器 \"USB\" C:\\x\nline2"));
    EXPECT_TRUE(reg.key_exists("software\\MICROSOFT"));  // parents exist, case ignored
    EXPECT_TRUE(reg.key_exists("\\Software\\\\Microsoft\\"));
    EXPECT_EQ(reg.get_dword("SOFTWARE\\microsoft\\multimedia\\sound mapper", "setuppreferredaudiodevicescount"),
              100u);
    EXPECT_EQ(reg.get_string(kMapper, "PLAYBACK").value(), "扬声器 \"USB\" C:\\x\nline2");
    // A value is read only as its own type; writing replaces it with the new type.
    EXPECT_FALSE(reg.get_string(kMapper, "SetupPreferredAudioDevicesCount"));
    ASSERT_TRUE(reg.set_string(kMapper, "setuppreferredaudiodevicescount", "x"));
    auto v = reg.get(kMapper, "SetupPreferredAudioDevicesCount");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, qv::RegValue::Type::text);
    EXPECT_EQ(v->name, "SetupPreferredAudioDevicesCount");  // first spelling kept
    EXPECT_EQ(reg.values(kMapper).size(), 2u);

    ASSERT_TRUE(reg.create_key("Software\\Microsoft\\Other"));
    EXPECT_EQ(reg.subkeys("software\\microsoft"), (std::vector<std::string>{"Multimedia", "Other"}));
    ASSERT_TRUE(reg.delete_value(kMapper, "playback"));
    EXPECT_FALSE(reg.get(kMapper, "Playback"));
    ASSERT_TRUE(reg.delete_key("Software\\Microsoft\\Multimedia"));
    EXPECT_FALSE(reg.key_exists(kMapper));
    EXPECT_TRUE(reg.key_exists("Software\\Microsoft\\Other"));
    EXPECT_FALSE(reg.delete_key(""));
}

TEST(Registry, BatchIsAllOrNothing) {
    TempHome home;
    qv::Registry reg;
    ASSERT_TRUE(reg.set_string("Software\\App", "Keep", "1"));
    const std::string before = qv::read_file(reg.file()).value();

    std::string err;
    bool ok = reg.batch()
                  .set_string("Software\\App\\Plugin", "Path", "/opt/x.so")
                  .delete_key("Software\\App")
                  .set_dword("Bad\nKey", "v", 1)  // fails: nothing of the batch is written
                  .commit(&err);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(qv::read_file(reg.file()).value(), before);

    ASSERT_TRUE(reg.batch()
                    .delete_key("Software\\App")
                    .set_string("Software\\App\\Plugin", "Path", "/opt/x.so")
                    .set_dword("Software\\App\\Plugin", "Version", 3)
                    .commit());
    EXPECT_FALSE(reg.get("Software\\App", "Keep"));
    EXPECT_EQ(reg.get_string("Software\\App\\Plugin", "Path").value(), "/opt/x.so");
    EXPECT_EQ(reg.get_dword("Software\\App\\Plugin", "Version").value(), 3u);
}

TEST(Registry, DamagedFileIsNeverOverwritten) {
    TempHome home;
    qv::Registry reg(home.path + "/reg.txt");
    const std::string damaged = "[Software\\App]\n\"Name\"=dword:12\n";
    ASSERT_TRUE(qv::write_file_atomic(reg.file(), damaged));
    EXPECT_FALSE(reg.key_exists("Software\\App"));
    std::string err;
    EXPECT_FALSE(reg.set_string("Software\\App", "Other", "x", &err));
    EXPECT_NE(err.find("line 2"), std::string::npos) << err;
    EXPECT_EQ(qv::read_file(reg.file()).value(), damaged);
}
