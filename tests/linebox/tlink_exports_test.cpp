// The export layer over a manager of the test's own: what reaches the manager, the answers of
// a closed library, the argument checks and the containment of exceptions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>

#include "harlo_tlink.h"
#include "lb_test_util.hpp"
#include "linebox/core/logger_file.hpp"
#include "linebox/device/tlink_exports.hpp"
#include "qv/text.hpp"

namespace {

struct Call {
    std::string op;
    int32_t h = 0, a = 0, b = 0;
};

class FakeManager : public tlink::IManager {
public:
    std::vector<Call> calls;
    int32_t result = 0;
    bool throws = false;
    TLINK_EVENT_CALLBACK callback = nullptr;
    int32_t mode = 0;
    std::map<int, uint8_t> eeprom;  // image bytes by address
    int fail_read_at = -1;

    int32_t got(const char* op, int32_t h = 0, int32_t a = 0, int32_t b = 0) {
        calls.push_back({op, h, a, b});
        if (throws) throw std::runtime_error(op);
        return result;
    }
    int32_t get_work_mode() override { return got("get_work_mode") ? result : mode; }
    int32_t set_work_mode(int32_t m) override {
        got("set_work_mode", 0, m);
        if (m >= 0 && m <= 2) mode = m;
        return 0;
    }
    int32_t open(TLINK_EVENT_CALLBACK cb) override {
        callback = cb;
        return got("open");
    }
    void close() override { got("close"); }
    int32_t check_coder(int32_t c) override { return got("check_coder", 0, c); }
    int32_t get_line_state(int32_t h) override { return got("get_line_state", h); }
    int32_t record_file(int32_t h, const char*, int32_t c) override { return got("record_file", h, c); }
    int32_t record_stream(int32_t h, int32_t c) override { return got("record_stream", h, c); }
    int32_t stop_record(int32_t h) override { return got("stop_record", h); }
    int32_t set_volume(int32_t h, int32_t v) override { return got("set_volume", h, v); }
    int32_t set_speaker_volume(int32_t h, int32_t v) override { return got("set_speaker_volume", h, v); }
    int32_t get_hang_threshold(int32_t h) override { return got("get_hang_threshold", h); }
    int32_t set_hang_threshold(int32_t h, int32_t v) override { return got("set_hang_threshold", h, v); }
    int32_t get_hookoff_threshold(int32_t h) override { return got("get_hookoff_threshold", h); }
    int32_t set_hookoff_threshold(int32_t h, int32_t v) override { return got("set_hookoff_threshold", h, v); }
    int32_t stop_read_line_voltage(int32_t h) override { return got("stop_read_line_voltage", h); }
    int32_t start_read_line_voltage(int32_t h) override { return got("start_read_line_voltage", h); }
    int32_t get_device_versionnum(int32_t h, float*) override { return got("get_device_versionnum", h); }
    int32_t play_file(int32_t h, const char*) override { return got("play_file", h); }
    int32_t stop_play(int32_t h) override { return got("stop_play", h); }
    int32_t play_pause(int32_t h) override { return got("play_pause", h); }
    int32_t close_agc(int32_t h, uint8_t f) override { return got("close_agc", h, f); }
    int32_t send_dtmf(int32_t h, const char*) override { return got("send_dtmf", h); }
    int32_t read_eeprom(int32_t h, uint8_t ad, uint8_t*, int32_t n) override { return got("read_eeprom", h, ad, n); }
    int32_t read_eepromEx(int32_t h, uint8_t ad, uint8_t* buf, int32_t n) override {
        int32_t r = got("read_eepromEx", h, ad, n);
        if (ad == fail_read_at) return -1;
        for (int i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(ad + i);
        return r;
    }
    int32_t write_eeprom(int32_t h, uint8_t ad, const uint8_t*, int32_t n) override { return got("write_eeprom", h, ad, n); }
    int32_t set_busy_info(int32_t h, const int32_t s[8]) override { return got("set_busy_info", h, s[1], s[7]); }
};

int32_t cb_first(TLINK_HANDLE, int32_t, intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }
int32_t cb_second(TLINK_HANDLE, int32_t, intptr_t, intptr_t, intptr_t, intptr_t) { return 0; }

struct Exports : ::testing::Test {
    lbtest::TempDir logdir;
    std::shared_ptr<FakeManager> fake = std::make_shared<FakeManager>();
    int made = 0;
    void SetUp() override {
        tlink::set_exception_trace_path(logdir / "trace.seh");
        LOG::logger().set_base_dir(logdir.path());
        LOG::logger().set_level(0);
        LOG::logger().open("tlink-log\\tlink.log");
        tlink::set_manager_factory([this](int) {
            ++made;
            return fake;
        });
    }
    void TearDown() override {
        tlink_close();
        tlink::set_manager_factory({});
        LOG::logger().close();
        LOG::logger().set_level(-1);
    }
    void open() {
        ASSERT_EQ(tlink_open(cb_first, 0), 0);
        fake->calls.clear();
    }
};

// Every export of a library that is not open, with a handle of a box and with -1.
TEST_F(Exports, ClosedLibraryTable) {
    uint8_t buf[16] = {};
    float v = 0;
    TLINK_BUSY_TONE bt{};
    struct Row {
        const char* name;
        std::function<int32_t(TLINK_HANDLE)> call;
        int32_t want;
    };
    const std::vector<Row> rows = {
        {"get_work_mode", [](TLINK_HANDLE) { return tlink_get_work_mode(); }, -7},
        {"check_coder", [](TLINK_HANDLE) { return tlink_check_coder(0); }, -7},
        {"get_line_state", [](TLINK_HANDLE h) { return tlink_get_line_state(h); }, -7},
        {"record_file", [](TLINK_HANDLE h) { return tlink_record_file(h, "a.wav", 0); }, -7},
        {"record_stream", [](TLINK_HANDLE h) { return tlink_record_stream(h, 0); }, -7},
        {"stop_record", [](TLINK_HANDLE h) { return tlink_stop_record(h); }, -7},
        {"set_volume", [](TLINK_HANDLE h) { return tlink_set_volume(h, 1); }, -7},
        {"set_Speakervolume", [](TLINK_HANDLE h) { return tlink_set_Speakervolume(h, 1); }, -7},
        {"get_hang_threshold", [](TLINK_HANDLE h) { return tlink_get_hang_threshold(h); }, -7},
        {"set_hang_threshold", [](TLINK_HANDLE h) { return tlink_set_hang_threshold(h, 3); }, -7},
        {"get_hookoff_threshold", [](TLINK_HANDLE h) { return tlink_get_hookoff_threshold(h); }, -7},
        {"start_read_line_voltage", [](TLINK_HANDLE h) { return tlink_start_read_line_voltage(h); }, -7},
        {"stop_read_line_voltage", [](TLINK_HANDLE h) { return tlink_stop_read_line_voltage(h); }, -7},
        {"get_device_versionnum", [&](TLINK_HANDLE h) { return tlink_get_device_versionnum(h, &v); }, -1},
        {"send_dtmf", [](TLINK_HANDLE h) { return tlink_send_dtmf(h, "1"); }, -7},
        {"play_file", [](TLINK_HANDLE h) { return tlink_play_file(h, "a.wav"); }, -7},
        {"stop_play", [](TLINK_HANDLE h) { return tlink_stop_play(h); }, -7},
        {"play_pause", [](TLINK_HANDLE h) { return tlink_play_pause(h); }, -7},
        {"close_agc", [](TLINK_HANDLE h) { return tlink_close_agc(h, 1); }, -7},
        {"read_eeprom", [&](TLINK_HANDLE h) { return tlink_read_eeprom(h, 0, buf, 4); }, -7},
        {"write_eeprom", [&](TLINK_HANDLE h) { return tlink_write_eeprom(h, 0, buf, 4); }, -7},
        {"read_eepromEx", [&](TLINK_HANDLE h) { return tlink_read_eepromEx(h, 0, buf, 4); }, -7},
        {"soft_hook_off", [](TLINK_HANDLE h) { return tlink_soft_hook_off(h); }, -1},
        {"soft_hook_on", [](TLINK_HANDLE h) { return tlink_soft_hook_on(h); }, -1},
        {"set_hookoff_threshold", [](TLINK_HANDLE h) { return tlink_set_hookoff_threshold(h, 18); }, -7},
        {"get_usernum", [&](TLINK_HANDLE h) { return tlink_get_usernum(h, buf, 16); }, -7},
        {"set_busy_tone", [&](TLINK_HANDLE h) { bt.handle = h; return tlink_set_busy_tone(bt); }, -7},
        {"set_message_param", [](TLINK_HANDLE) { return tlink_set_message_param(1, 2); }, -1},
        {"open_buzzer_switch", [](TLINK_HANDLE) { return tlink_open_buzzer_switch(1, 2); }, -1},
        {"get_product_ID", [](TLINK_HANDLE h) { return tlink_get_product_ID(h); }, -7},
    };
    for (const auto& row : rows)
        for (TLINK_HANDLE h : {0, -1}) EXPECT_EQ(row.call(h), row.want) << row.name << " handle " << h;
    EXPECT_EQ(made, 0);
    // The logger calls answer in both states.
    tlink_open_logfile(2);
    EXPECT_EQ(LOG::logger().level(), 0);
    EXPECT_NE(tlink_close_logfile(), 0);
    EXPECT_EQ(tlink_close_logfile(), 0);
}

TEST_F(Exports, ArgumentChecks) {
    open();
    uint8_t buf[64] = {};
    struct Row {
        const char* what;
        std::function<int32_t()> call;
        int32_t want;
        std::string reaches;  // "" = the manager is not called
        int32_t address = 0, length = 0;
    };
    const std::vector<Row> rows = {
        {"read 60+5", [&] { return tlink_read_eeprom(1, 60, buf, 5); }, -4, ""},
        {"read 56+8", [&] { return tlink_read_eeprom(1, 56, buf, 8); }, 0, "read_eeprom", 56, 8},
        {"read length 9", [&] { return tlink_read_eeprom(1, 0, buf, 9); }, -4, ""},
        {"readEx length 9", [&] { return tlink_read_eepromEx(1, 0, buf, 9); }, 0, "read_eepromEx", 0, 9},
        {"readEx 60+5", [&] { return tlink_read_eepromEx(1, 60, buf, 5); }, -4, ""},
        {"address 0x138 is 0x38", [&] { return tlink_read_eeprom(1, 0x138, buf, 8); }, 0, "read_eeprom", 0x38, 8},
        {"address 0x140 is 0x40", [&] { return tlink_read_eeprom(1, 0x140, buf, 1); }, -4, ""},
        {"null buffer", [&] { return tlink_read_eeprom(1, 0, nullptr, 4); }, -4, ""},
        {"null data", [&] { return tlink_write_eeprom(1, 0, nullptr, 4); }, -4, ""},
        {"negative length", [&] { return tlink_write_eeprom(1, 0, buf, -3); }, -4, ""},
        {"negative length Ex", [&] { return tlink_read_eepromEx(1, 8, buf, -8); }, -4, ""},
        {"write 56+8", [&] { return tlink_write_eeprom(1, 56, buf, 8); }, 0, "write_eeprom", 56, 8},
        {"write 8+9", [&] { return tlink_write_eeprom(1, 8, buf, 9); }, -4, ""},
        // Lengths near the top of the range: address + length must not overflow in the check.
        {"readEx 8+INT_MAX", [&] { return tlink_read_eepromEx(1, 8, buf, INT32_MAX); }, -4, ""},
        {"read 0xFF+INT_MAX", [&] { return tlink_read_eeprom(1, 0xFF, buf, INT32_MAX); }, -4, ""},
        {"write 1+INT_MAX-1", [&] { return tlink_write_eeprom(1, 1, buf, INT32_MAX - 1); }, -4, ""},
        {"speaker 7", [&] { return tlink_set_Speakervolume(1, 7); }, -4, ""},
        {"speaker -13", [&] { return tlink_set_Speakervolume(1, -13); }, -4, ""},
        {"speaker 6", [&] { return tlink_set_Speakervolume(1, 6); }, 0, "set_speaker_volume", 6},
        {"speaker -12", [&] { return tlink_set_Speakervolume(1, -12); }, 0, "set_speaker_volume", -12},
        {"agc flag low byte", [&] { return tlink_close_agc(1, 0x101); }, 0, "close_agc", 1},
        {"usernum length 15", [&] { return tlink_get_usernum(1, buf, 15); }, -4, ""},
        {"usernum null", [&] { return tlink_get_usernum(1, nullptr, 16); }, -4, ""},
    };
    for (const auto& row : rows) {
        fake->calls.clear();
        EXPECT_EQ(row.call(), row.want) << row.what;
        if (row.reaches.empty()) {
            EXPECT_TRUE(fake->calls.empty()) << row.what;
        } else {
            ASSERT_EQ(fake->calls.size(), 1u) << row.what;
            EXPECT_EQ(fake->calls[0].op, row.reaches) << row.what;
            EXPECT_EQ(fake->calls[0].h, 1) << row.what;
            EXPECT_EQ(fake->calls[0].a, row.address) << row.what;
            if (row.length) {
                EXPECT_EQ(fake->calls[0].b, row.length) << row.what;
            }
        }
    }
    // The stubs and the fixed answers never reach the manager.
    fake->calls.clear();
    EXPECT_EQ(tlink_soft_hook_on(1), -1);
    EXPECT_EQ(tlink_soft_hook_off(1), -1);
    EXPECT_EQ(tlink_get_product_ID(1), 3);
    char name[8] = {0, 0, 0, 0, 0, 0, 0, 'x'};
    EXPECT_EQ(tlink_get_product_name(1, name), 7);
    EXPECT_EQ(std::string(name, 8), std::string("Lb7720Bx", 8));
    EXPECT_TRUE(fake->calls.empty());
}

TEST_F(Exports, UserNumberIsTwoImageReads) {
    open();
    for (int32_t len : {16, 100}) {
        uint8_t buf[101];
        std::memset(buf, 0xEE, sizeof buf);
        EXPECT_EQ(tlink_get_usernum(2, buf, len), 16);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[i], 96 + i);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[8 + i], 104 + i);
        EXPECT_EQ(buf[16], 0xEE);
    }
    fake->fail_read_at = 104;
    uint8_t buf[16];
    EXPECT_EQ(tlink_get_usernum(2, buf, 16), -1);
}

TEST_F(Exports, ThrowingManagerGivesMinusFiveOnceAndStaysOpen) {
    open();
    fake->throws = true;
    const int before = tlink::exception_record_count();
    EXPECT_EQ(tlink_get_line_state(3), TLINK_ERR_EXCEPTION);
    EXPECT_EQ(tlink::exception_record_count(), before + 1);
    const std::string log = qv::gbk_to_utf8(lbtest::slurp(LOG::logger().file_path()));
    EXPECT_NE(log.find("tlink_get_line_state"), std::string::npos);
    EXPECT_NE(log.find("happend except!!!"), std::string::npos);
    fake->throws = false;
    fake->result = 2;
    EXPECT_EQ(tlink_get_line_state(3), 2);  // still open, same manager
    EXPECT_EQ(made, 1);
}

TEST_F(Exports, OpenTwiceKeepsTheFirst) {
    ASSERT_EQ(tlink_open(cb_first, 1), 0);
    EXPECT_EQ(tlink_open(cb_second, 2), TLINK_ERR_BUSY);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(fake->callback, &cb_first);
    EXPECT_EQ(fake->mode, 1);
    tlink_close();
    EXPECT_EQ(tlink_get_line_state(0), TLINK_ERR_NOT_OPEN);
    ASSERT_FALSE(fake->calls.empty());
    EXPECT_EQ(fake->calls.back().op, "close");
}

TEST_F(Exports, FailedOpenStepsLeaveTheRightState) {
    // The manager cannot be made: closed, -5.
    tlink::set_manager_factory([](int) -> std::shared_ptr<tlink::IManager> { throw std::bad_alloc(); });
    EXPECT_EQ(tlink_open(cb_first, 0), TLINK_ERR_EXCEPTION);
    EXPECT_EQ(tlink_get_line_state(0), TLINK_ERR_NOT_OPEN);
    // Opening it throws: -5, and the library counts as open until closed.
    tlink::set_manager_factory([this](int) { return fake; });
    fake->throws = true;
    EXPECT_EQ(tlink_open(cb_first, 0), TLINK_ERR_EXCEPTION);
    fake->throws = false;
    EXPECT_EQ(tlink_get_line_state(0), 0);
    EXPECT_EQ(tlink_open(cb_first, 0), TLINK_ERR_BUSY);
}

}  // namespace
