// Drives harlo_tlink.so from outside, as the plug-in does: loaded by path, bound by name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <set>
#include <string>

#include "harlo_tlink.h"
#include "lb_test_util.hpp"
#include "linebox_sim/server.hpp"

namespace {

struct Lib {
    void* h = nullptr;
    Lib() { h = dlopen(QV_OUT_DIR "/harlo_tlink.so", RTLD_NOW | RTLD_LOCAL); }
    ~Lib() {
        if (h) dlclose(h);
    }
    template <class F>
    F* fn(const char* name) {
        return reinterpret_cast<F*>(dlsym(h, name));
    }
};

std::set<std::string> dynamic_symbols(const std::string& path) {
    std::set<std::string> out;
    std::string cmd = "nm -D --defined-only " + path;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        auto sp = s.find_last_of(' ');
        std::string name = s.substr(sp + 1);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        auto at = name.find('@');
        if (at != std::string::npos) name.resize(at);
        char kind = sp >= 1 ? s[sp - 1] : '?';
        if (kind == 'T' || kind == 'W' || kind == 'D' || kind == 'B') out.insert(name);
    }
    pclose(p);
    return out;
}

}  // namespace

TEST(TlinkExports, ExactlyTheThirtyFiveFunctionsAreExported) {
    auto syms = dynamic_symbols(QV_OUT_DIR "/harlo_tlink.so");
    std::set<std::string> want = {
        "tlink_open", "tlink_close", "tlink_get_work_mode", "tlink_check_coder", "tlink_get_line_state",
        "tlink_record_file", "tlink_record_stream", "tlink_stop_record", "tlink_set_volume",
        "tlink_set_Speakervolume", "tlink_get_hang_threshold", "tlink_set_hang_threshold",
        "tlink_get_hookoff_threshold", "tlink_start_read_line_voltage", "tlink_stop_read_line_voltage",
        "tlink_get_device_versionnum", "tlink_send_dtmf", "tlink_play_file", "tlink_stop_play",
        "tlink_play_pause", "tlink_close_agc", "tlink_read_eeprom", "tlink_write_eeprom",
        "tlink_read_eepromEx", "tlink_soft_hook_off", "tlink_soft_hook_on", "tlink_set_hookoff_threshold",
        "tlink_get_usernum", "tlink_set_busy_tone", "tlink_get_product_name", "tlink_set_message_param",
        "tlink_open_buzzer_switch", "tlink_get_product_ID", "tlink_open_logfile", "tlink_close_logfile"};
    ASSERT_EQ(want.size(), 35u);
    EXPECT_EQ(syms, want);
}

TEST(TlinkExports, ClosedLibraryAnswers) {
    Lib lib;
    ASSERT_NE(lib.h, nullptr) << dlerror();
    auto per_box = {"tlink_get_line_state", "tlink_stop_record", "tlink_stop_play", "tlink_play_pause",
                    "tlink_start_read_line_voltage", "tlink_stop_read_line_voltage", "tlink_get_hang_threshold",
                    "tlink_get_hookoff_threshold"};
    for (const char* name : per_box) {
        auto* f = lib.fn<int32_t(TLINK_HANDLE)>(name);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(f(0), TLINK_ERR_NOT_OPEN) << name;
        EXPECT_EQ(f(-1), TLINK_ERR_NOT_OPEN) << name;
    }
    float v = 0;
    EXPECT_EQ(lib.fn<int32_t(TLINK_HANDLE, float*)>("tlink_get_device_versionnum")(0, &v), -1);
    EXPECT_EQ(lib.fn<int32_t(TLINK_HANDLE)>("tlink_soft_hook_on")(0), -1);
    EXPECT_EQ(lib.fn<int32_t(TLINK_HANDLE)>("tlink_soft_hook_off")(0), -1);
    EXPECT_EQ(lib.fn<int32_t(TLINK_HANDLE)>("tlink_get_product_ID")(0), -7);
    EXPECT_EQ(lib.fn<int32_t(int32_t, int32_t)>("tlink_set_message_param")(1, 2), -1);
    EXPECT_EQ(lib.fn<int32_t(int32_t)>("tlink_check_coder")(0), -7);
    uint8_t buf[16];
    EXPECT_EQ(lib.fn<int32_t(TLINK_HANDLE, int32_t, uint8_t*, int32_t)>("tlink_read_eeprom")(0, 0, buf, 4), -7);
    EXPECT_EQ(lib.fn<int32_t(TLINK_HANDLE, uint8_t*, int32_t)>("tlink_get_usernum")(0, buf, 16), -7);
    char name[8] = {0, 0, 0, 0, 0, 0, 0, 'x'};
    EXPECT_EQ(lib.fn<int32_t(TLINK_HANDLE, char*)>("tlink_get_product_name")(0, name), 7);
    EXPECT_EQ(std::string(name, 7), "Lb7720B");
    EXPECT_EQ(name[7], 'x');
}

TEST(TlinkExports, OpenWithoutBoxThenClose) {
    Lib lib;
    ASSERT_NE(lib.h, nullptr) << dlerror();
    auto open = lib.fn<int32_t(TLINK_EVENT_CALLBACK, int32_t)>("tlink_open");
    auto close = lib.fn<void()>("tlink_close");
    auto mode = lib.fn<int32_t()>("tlink_get_work_mode");
    auto state = lib.fn<int32_t(TLINK_HANDLE)>("tlink_get_line_state");
    auto hang = lib.fn<int32_t(TLINK_HANDLE)>("tlink_get_hang_threshold");
    auto read_ee = lib.fn<int32_t(TLINK_HANDLE, int32_t, uint8_t*, int32_t)>("tlink_read_eeprom");
    auto read_ex = lib.fn<int32_t(TLINK_HANDLE, int32_t, uint8_t*, int32_t)>("tlink_read_eepromEx");
    auto spk = lib.fn<int32_t(TLINK_HANDLE, int32_t)>("tlink_set_Speakervolume");
    ASSERT_EQ(open(nullptr, 5), 0);
    EXPECT_EQ(open(nullptr, 0), TLINK_ERR_BUSY);
    EXPECT_EQ(mode(), 0);
    EXPECT_EQ(state(-1), TLINK_ERR_HANDLE);
    EXPECT_EQ(state(0), TLINK_ERR_NO_DEVICE);
    EXPECT_EQ(hang(7), TLINK_ERR_WORK_MODE);
    EXPECT_EQ(spk(0, 7), TLINK_ERR_PARAM);
    EXPECT_EQ(spk(0, -13), TLINK_ERR_PARAM);
    EXPECT_EQ(spk(0, 6), TLINK_ERR_NO_DEVICE);
    uint8_t buf[64];
    struct Case { int32_t addr, len; int32_t plain, ex; };
    // Plain reads are for work mode 2 only: in mode 0 a valid one answers -6.
    for (Case c : {Case{60, 5, -4, -4}, Case{56, 8, -6, -2}, Case{0, 9, -4, -2}, Case{0x138, 8, -6, -2},
                   Case{0x140, 8, -4, -4},
                   Case{0, 0, -4, -4}, Case{0, -3, -4, -4}}) {
        EXPECT_EQ(read_ee(0, c.addr, buf, c.len), c.plain) << c.addr << "/" << c.len;
        EXPECT_EQ(read_ex(0, c.addr, buf, c.len), c.ex) << c.addr << "/" << c.len;
    }
    EXPECT_EQ(read_ee(0, 0, nullptr, 4), TLINK_ERR_PARAM);
    close();
    EXPECT_EQ(state(0), TLINK_ERR_NOT_OPEN);
}

// ---- the library with boxes on the in-process simulator ---------------------------------

namespace {

std::atomic<int> g_events{0};
std::atomic<int> g_plug_ins{0};
void (*g_close)() = nullptr;
int32_t (*g_state)(TLINK_HANDLE) = nullptr;
std::atomic<int32_t> g_state_in_callback{1};

int32_t count_events(TLINK_HANDLE, int32_t code, intptr_t, intptr_t, intptr_t, intptr_t) {
    ++g_events;
    if (code == TLINK_EVENT_PLUG_IN) ++g_plug_ins;
    return 0;
}

int32_t close_on_plug_in(TLINK_HANDLE h, int32_t code, intptr_t, intptr_t, intptr_t, intptr_t) {
    if (code != TLINK_EVENT_PLUG_IN) return 0;
    g_close();
    g_state_in_callback = g_state(h);
    ++g_plug_ins;
    return 0;
}

int thread_count() {
    int n = 0;
    if (FILE* f = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, f))
            if (std::sscanf(line, "Threads: %d", &n) == 1) break;
        fclose(f);
    }
    return n;
}

struct SimLib : ::testing::Test {
    lbtest::TempDir dir;
    std::unique_ptr<linebox_sim::SimServer> sim;
    void SetUp() override {
        setenv("QV_LINEBOX_SIM", dir.path().c_str(), 1);
        setenv("QV_TIME_SCALE", "50", 1);
        setenv("QV_SYSTEM_DIR", dir.path().c_str(), 1);
        sim = std::make_unique<linebox_sim::SimServer>(dir.path());
        sim->add_box({}, 0);
        g_events = 0;
        g_plug_ins = 0;
    }
    void TearDown() override { sim.reset(); }
    static bool wait_for(const std::function<bool()>& ok) {
        for (int i = 0; i < 1000 && !ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return ok();
    }
};

}  // namespace

TEST_F(SimLib, UnloadingWhileOpenClosesTheBoxesAndStopsTheThreads) {
    const int before = thread_count();
    {
        Lib lib;
        ASSERT_NE(lib.h, nullptr) << dlerror();
        ASSERT_EQ(lib.fn<int32_t(TLINK_EVENT_CALLBACK, int32_t)>("tlink_open")(count_events, 0), 0);
        ASSERT_TRUE(wait_for([] { return g_plug_ins.load() == 1; }));
        auto state = lib.fn<int32_t(TLINK_HANDLE)>("tlink_get_line_state");
        EXPECT_TRUE(wait_for([&] { return state(0) == TLINK_LINE_RESET; }));
        EXPECT_EQ(lib.fn<int32_t(int32_t)>("tlink_check_coder")(2), TLINK_ERR_CODER);
        EXPECT_EQ(lib.fn<int32_t(int32_t)>("tlink_check_coder")(100), TLINK_OK);
    }  // dlclose with the library open
    EXPECT_TRUE(wait_for([&] { return sim->connections(0) == 0; }));
    EXPECT_EQ(thread_count(), before);
    const int n = g_events;
    sim->line(0, linebox_sim::kLineRinging);
    sim->tick(0, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_events.load(), n);
}

TEST_F(SimLib, CloseFromInsideTheCallback) {
    Lib lib;
    ASSERT_NE(lib.h, nullptr) << dlerror();
    auto open = lib.fn<int32_t(TLINK_EVENT_CALLBACK, int32_t)>("tlink_open");
    g_close = lib.fn<void()>("tlink_close");
    g_state = lib.fn<int32_t(TLINK_HANDLE)>("tlink_get_line_state");
    ASSERT_EQ(open(close_on_plug_in, 0), 0);
    ASSERT_TRUE(wait_for([] { return g_plug_ins.load() == 1; }));
    EXPECT_EQ(g_state_in_callback.load(), TLINK_ERR_NOT_OPEN);  // closed at once for the caller
    EXPECT_TRUE(wait_for([&] { return sim->connections(0) == 0; }));
    // The library opens again and finds the box again.
    ASSERT_EQ(open(count_events, 0), 0);
    ASSERT_TRUE(wait_for([] { return g_plug_ins.load() == 2; }));
    g_close();
    EXPECT_EQ(g_state(0), TLINK_ERR_NOT_OPEN);
}

// Exports on other threads while the library opens and closes under them: every answer is
// one of the closed or open answers, and nothing they touch is freed under them.
TEST_F(SimLib, ExportsRacingOpenAndClose) {
    Lib lib;
    ASSERT_NE(lib.h, nullptr) << dlerror();
    auto open = lib.fn<int32_t(TLINK_EVENT_CALLBACK, int32_t)>("tlink_open");
    auto close = lib.fn<void()>("tlink_close");
    auto state = lib.fn<int32_t(TLINK_HANDLE)>("tlink_get_line_state");
    auto dtmf = lib.fn<int32_t(TLINK_HANDLE, const char*)>("tlink_send_dtmf");
    auto mode = lib.fn<int32_t()>("tlink_get_work_mode");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, last_bad{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&] {
            while (!stop) {
                int32_t s = state(0);
                // A box being closed answers "no device" as its state for a moment.
                if (s != TLINK_ERR_NOT_OPEN && s != TLINK_ERR_NO_DEVICE && s != TLINK_LINE_RESET &&
                    s != TLINK_LINE_NO_DEVICE)
                    last_bad = s, ++bad;
                int32_t d = dtmf(0, "1");
                if (d != TLINK_ERR_NOT_OPEN && d != TLINK_ERR_NO_DEVICE && d != -1 && d != 0) last_bad = 1000 + d, ++bad;
                int32_t m = mode();
                if (m != TLINK_ERR_NOT_OPEN && m != 0) last_bad = 2000 + m, ++bad;
            }
        });
    }
    for (int i = 0; i < 4; ++i) {
        const int want = g_plug_ins + 1;
        ASSERT_EQ(open(count_events, 0), 0);
        wait_for([&] { return g_plug_ins.load() >= want; });
        close();
    }
    stop = true;
    for (auto& t : callers) t.join();
    EXPECT_EQ(bad.load(), 0) << "last unexpected answer " << last_bad.load();
}
