#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "qv/dynlib.hpp"
#include "qv/fs.hpp"
#include "qv/paths.hpp"

namespace {

// Sets (or clears) an environment variable for one scope.
struct EnvVar {
    std::string name;
    std::optional<std::string> old;
    EnvVar(const char* n, const char* value) : name(n) {
        if (const char* v = std::getenv(n)) old = v;
        if (value) ::setenv(n, value, 1);
        else ::unsetenv(n);
    }
    ~EnvVar() {
        if (old) ::setenv(name.c_str(), old->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

std::string canonical_dir_of(const std::string& file) {
    return std::filesystem::canonical(file).parent_path().string();
}

int here() { return 0; }

}  // namespace

TEST(Paths, ModuleAndProgramFolders) {
    // A library loaded from another folder reports its own folder, not the program's.
    qv::DynLib lib;
    ASSERT_TRUE(lib.open(QV_DYNLIB_FIXTURE));
    const void* entry = lib.symbol("fixture_answer");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(qv::module_dir_of(entry), canonical_dir_of(QV_DYNLIB_FIXTURE));

    const std::string bin = std::filesystem::canonical(QV_BIN_DIR).string();
    EXPECT_EQ(qv::exe_dir(), bin);
    EXPECT_EQ(qv::exe_path(), bin + "/base_tests");
    EXPECT_EQ(qv::module_dir_of(reinterpret_cast<const void*>(&here)), bin);
    EXPECT_EQ(qv::this_module_dir(), bin);  // the static layer is part of this program
    EXPECT_NE(qv::module_dir_of(entry), qv::this_module_dir());
}

TEST(Paths, ConfigAndSystemFoldersFromTheEnvironment) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* want;
    } config[] = {
        {"/tmp/qv-xdg", "/home/u", "/tmp/qv-xdg"},
        {nullptr, "/home/u", "/home/u/.config"},
        {"", "/home/u", "/home/u/.config"},
        {"relative/xdg", "/home/u", "/home/u/.config"},  // a relative value is to be ignored
    };
    for (const Case& c : config) {
        EnvVar x("XDG_CONFIG_HOME", c.xdg);
        EnvVar h("HOME", c.home);
        EXPECT_EQ(qv::user_config_dir(), c.want) << (c.xdg ? c.xdg : "(unset)");
    }

    const std::pair<const char*, const char*> system[] = {
        {nullptr, "/etc"}, {"", "/etc"}, {"/tmp/qv-sys", "/tmp/qv-sys"}, {"\\tmp\\qv-sys", "/tmp/qv-sys"},
    };
    for (auto [value, want] : system) {
        EnvVar s("QV_SYSTEM_DIR", value);
        EXPECT_EQ(qv::system_dir(), want) << (value ? value : "(unset)");
    }
}

TEST(Paths, TemporaryFolderFromTheEnvironment) {
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "/tmp"}, {"", "/tmp"}, {"relative/tmp", "/tmp"}, {"/var/tmp/qv", "/var/tmp/qv"},
    };
    for (auto [value, want] : cases) {
        EnvVar t("TMPDIR", value);
        EXPECT_EQ(qv::temp_dir(), want) << (value ? value : "(unset)");
    }
}
