// Caller number and DTMF keys: the device's collection and parsing behind the tool object's
// slots, and the whole path from the line's audio through the tool object library.
#include <gtest/gtest.h>

#include <thread>

#include "tlink_rig.hpp"

using lbtest::Rig;
using linebox_sim::kLineOffHook;
using linebox_sim::kLineReset;
using linebox_sim::kLineRinging;

namespace {

using Bytes = std::vector<uint8_t>;

// Type, length, content, and the checksum byte that makes the sum 0.
Bytes message(uint8_t type, const Bytes& content) {
    Bytes m{type, static_cast<uint8_t>(content.size())};
    m.insert(m.end(), content.begin(), content.end());
    uint8_t sum = 0;
    for (auto b : m) sum = static_cast<uint8_t>(sum + b);
    m.push_back(static_cast<uint8_t>(-sum));
    return m;
}

Bytes param(uint8_t type, const std::string& data) {
    Bytes p{type, static_cast<uint8_t>(data.size())};
    for (char c : data) p.push_back(static_cast<uint8_t>(c));
    return p;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void feed(tlink::TLinkDevice& d, const Bytes& bytes) {
    static_cast<::IBoxDevice&>(d).handld_cid_reset();
    for (auto b : bytes) static_cast<::IBoxDevice&>(d).handld_cid_byte(b);
}

std::vector<lbtest::Ev> of(lbtest::EventLog& log, int code) {
    std::vector<lbtest::Ev> out;
    for (auto& e : log.all())
        if (e.code == code) out.push_back(e);
    return out;
}

}  // namespace

TEST(CallerId, MessageTable) {
    const std::string dt = "12311030";
    struct Row {
        const char* what;
        Bytes bytes;
        bool fires;
        std::string number, datetime, name;
    };
    Bytes single = message(4, Bytes{'1', '2', '3', '1', '1', '0', '3', '0', '5', '5', 'P', 0x3A});
    Bytes bad = single;
    bad.back() ^= 0x01;
    Bytes truncated = message(128, cat({param(1, dt), Bytes{2, 40, '1', '3', '8'}}));
    const std::vector<Row> rows = {
        {"single message: 8-digit date, 4-character number", single, true, "55P?", dt, ""},
        {"extra bytes after the message are ignored", cat({single, Bytes{'9', '9'}}), true, "55P?", dt, ""},
        {"multiple parameters", message(128, cat({param(1, dt), param(2, "13800138000"), param(7, "ZHANG")})), true,
         "13800138000", dt, "ZHANG"},
        {"withheld 'P' ends the scan", message(128, cat({param(1, dt), param(4, "P"), param(7, "ZHANG")})), true, "P",
         dt, ""},
        {"unavailable 'O'", message(128, cat({param(1, dt), param(4, "O")})), true, "O", dt, ""},
        {"called number is not the caller's", message(128, cat({param(1, dt), param(2, "555"), param(3, "999")})),
         true, "555", dt, ""},
        {"reason for an absent name before the number",
         message(128, cat({param(1, dt), param(8, "O"), param(2, "13800138000")})), true, "13800138000", dt, ""},
        {"parameter of an unknown type between number and name",
         message(128, cat({param(2, "555"), param(0x11, "ABCDEFG"), param(7, "LI"), param(1, dt)})), true, "555", dt,
         "LI"},
        {"length 0", message(128, {}), true, "", "", ""},
        {"unknown type", message(7, Bytes{'1', '2'}), true, "", "", ""},
        {"parameter longer than the message", truncated, true, "138", dt, ""},
        {"checksum fails", bad, false, "", "", ""},
        {"incomplete", Bytes{128, 10, 1, 8, '1'}, false, "", "", ""},
    };
    Rig r(false);
    r.dev = std::make_unique<lbtest::RecDevice>(r.events, r.port.get());
    for (const auto& row : rows) {
        r.events.clear();
        feed(*r.dev, row.bytes);
        auto got = of(r.events, TLINK_EVENT_CALLER_ID);
        ASSERT_EQ(got.size(), row.fires ? 1u : 0u) << row.what;
        if (!row.fires) continue;
        EXPECT_EQ(got[0].s1, row.number) << row.what;
        EXPECT_EQ(got[0].s2, row.datetime) << row.what;
        EXPECT_EQ(got[0].s3, row.name) << row.what;
        EXPECT_FALSE(got[0].null2) << row.what;
    }
}

TEST(CallerId, DtmfCodesOffHookAndIdle) {
    Rig r(false);
    r.open();
    auto& box = static_cast<::IBoxDevice&>(*r.dev);
    auto keys = [&] {
        std::string s;
        for (auto& e : of(r.events, TLINK_EVENT_DTMF_DOWN)) s += static_cast<char>(e.p1);
        return s;
    };
    const std::vector<int16_t> codes = {0, 5, 9, 10, 13, 14, 15, -1, 16};
    // Idle: only '*' and '#' are keys; digits are collected for the next ring.
    for (auto c : codes) box.handld_dtmf_code(c);
    EXPECT_EQ(keys(), "*#");
    r.burst(3, 3);
    auto cid = of(r.events, TLINK_EVENT_CALLER_ID);
    ASSERT_EQ(cid.size(), 1u);
    EXPECT_EQ(cid[0].s1, "059");
    EXPECT_TRUE(cid[0].null2 && cid[0].null3);
    // Off hook: every digit is a key.
    r.events.clear();
    r.line(kLineOffHook);
    r.ticks(3);
    for (auto c : codes) box.handld_dtmf_code(c);
    EXPECT_EQ(keys(), "059*#");
}

TEST(CallerId, PendingDtmfNumberWinsOverFsk) {
    Rig r(false);
    r.open();
    auto& box = static_cast<::IBoxDevice&>(*r.dev);
    for (int16_t c : {1, 3, 8}) box.handld_dtmf_code(c);
    feed(*r.dev, message(128, cat({param(1, "12311030"), param(2, "555")})));
    EXPECT_TRUE(of(r.events, TLINK_EVENT_CALLER_ID).empty());
    r.line(kLineRinging);
    r.ticks(3);
    auto codes = r.events.codes();
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(std::vector<int>(codes.end() - 2, codes.end()), (std::vector<int>{11, 21}));
    EXPECT_EQ(of(r.events, TLINK_EVENT_CALLER_ID)[0].s1, "138");
}

TEST(CallerId, FskDuringOwnDtmfStopsTheTones) {
    Rig r;
    r.open();
    r.line(kLineOffHook);
    r.ticks(3);
    // The box's buffer does not drain: the tones are still being sent throughout.
    r.audio->hold_playback(r.slot(), true);
    ASSERT_EQ(r.dev->tlink_send_dtmf("123456"), 0);
    EXPECT_TRUE(r.dev->dtmf_sending());
    // Incoming keys are ignored while the device sends its own.
    static_cast<::IBoxDevice&>(*r.dev).handld_dtmf_code(7);
    EXPECT_EQ(r.events.count(TLINK_EVENT_DTMF_DOWN), 6);
    feed(*r.dev, message(128, cat({param(1, "12311030"), param(2, "555")})));
    EXPECT_FALSE(r.dev->dtmf_sending());
    EXPECT_EQ(of(r.events, TLINK_EVENT_CALLER_ID).size(), 1u);
    r.audio->hold_playback(r.slot(), false);
}

// The line's audio through the tool object library: FSK caller ID and DTMF digits before
// the first ring, DTMF keys off hook.
TEST(CallerId, FromTheLineAudio) {
    auto tool = lbtest::real_tool_factory();
    ASSERT_NE(tool, nullptr);
    {
        Rig r(true, tool);
        r.open();
        ASSERT_TRUE(r.dev->has_tool());
        r.audio->play_caller_id(r.slot(), "12311030", "13800138000", "ZHANG SAN");
        r.ticks(30);
        r.line(kLineRinging);
        r.ticks(5);
        // The ticks wait until the host has taken the line audio; the capture side decodes it
        // after that, on its own thread.
        ASSERT_TRUE(r.events.wait_count(TLINK_EVENT_CALLER_ID, 1, 20000));
        auto cid = of(r.events, TLINK_EVENT_CALLER_ID);
        ASSERT_EQ(cid.size(), 1u);
        EXPECT_EQ(cid[0].s1, "13800138000");
        EXPECT_EQ(cid[0].s2, "12311030");
        EXPECT_EQ(cid[0].s3, "ZHANG SAN");
        EXPECT_EQ(r.events.count(TLINK_EVENT_LINE_RINGING), 1);
    }
    {
        Rig r(true, tool);
        r.open();
        r.audio->play_dtmf(r.slot(), "138");
        r.ticks(20);
        r.line(kLineRinging);
        r.ticks(3);
        auto codes = r.events.codes();
        EXPECT_EQ(std::vector<int>(codes.end() - 2, codes.end()), (std::vector<int>{11, 21}));
        auto cid = of(r.events, TLINK_EVENT_CALLER_ID);
        ASSERT_EQ(cid.size(), 1u);
        EXPECT_EQ(cid[0].s1, "138");
        // Answered: keys are events now.
        r.line(kLineOffHook);
        r.ticks(3);
        r.audio->play_dtmf(r.slot(), "5#");
        r.ticks(15);
        EXPECT_TRUE(r.events.wait_count(TLINK_EVENT_DTMF_DOWN, 2, 20000));  // decoded on the capture side
        std::string keys;
        for (auto& e : of(r.events, TLINK_EVENT_DTMF_DOWN)) keys += static_cast<char>(e.p1);
        EXPECT_EQ(keys, "5#");
    }
}

// The tool object's callbacks from the capture thread while the read thread handles the
// ring bursts: one lock serialises the caller-number fields (run under ThreadSanitizer).
TEST(CallerId, ToolCallbacksRaceRingBursts) {
    Rig r(false);
    r.open();
    std::atomic<bool> stop{false};
    std::thread tool([&] {
        auto& box = static_cast<::IBoxDevice&>(*r.dev);
        const Bytes m = message(128, cat({param(1, "12311030"), param(2, "555")}));
        while (!stop) {
            feed(*r.dev, m);
            box.handld_dtmf_code(4);
        }
    });
    for (int i = 0; i < 5; ++i) r.burst(3, 3);
    stop = true;
    tool.join();
    EXPECT_EQ(r.events.count(TLINK_EVENT_LINE_RINGING), 5);
}

namespace {

// A tool object that throws from every call the device makes into it.
class ThrowingTool final : public IHarloTkit {
public:
    int32_t add_ref() override { return 1; }
    int32_t release() override {
        ++released;
        return 0;
    }
    int32_t reset() override { return 0; }
    int32_t process(int16_t*, int32_t) override {
        ++frames;
        throw std::runtime_error("process");
    }
    int32_t line_notice(int32_t code) override {
        notices.push_back(code);
        throw std::runtime_error("line_notice");
    }
    static inline std::atomic<int> frames{0}, released{0};
    static inline std::vector<int> notices;  // read thread and opener only, one at a time
};

ThrowingTool g_throwing_tool;
IHarloTkit* make_throwing_tool(IBoxDevice*, int32_t) { return &g_throwing_tool; }

}  // namespace

TEST(CallerId, ThrowingToolObjectDoesNotStopTheEvents) {
    {
        Rig r(true, make_throwing_tool);
        r.open();
        r.burst(10, 40);
        r.line(kLineOffHook);
        r.ticks(3);
        EXPECT_GT(ThrowingTool::frames.load(), 0);
        EXPECT_EQ(r.events.codes(), (std::vector<int>{1, 30, 11, 31, 12}));
        // The notices the tool was given: plugged in, reset, ringing, reset, off hook.
        EXPECT_EQ(ThrowingTool::notices, (std::vector<int>{1, 3, 3, 4, 3, 5}));
        // The check of the box failed: event 24 with 4.
        static_cast<::IBoxDevice&>(*r.dev).handld_crypt_error();
        auto errs = of(r.events, TLINK_EVENT_DEVICE_ERROR);
        ASSERT_EQ(errs.size(), 1u);
        EXPECT_EQ(errs[0].p1, 4);
    }
    EXPECT_EQ(ThrowingTool::released.load(), 1);  // once, after the device's threads ended
}
