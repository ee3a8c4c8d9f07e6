// The line-box device on the simulated box: line states from the box's reports and ticks,
// the events and box commands of a call, open and close in each work mode, soft hook.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "tlink_rig.hpp"

using lbtest::Rig;
using linebox_sim::kLineHung;
using linebox_sim::kLineOffHook;
using linebox_sim::kLineReset;
using linebox_sim::kLineRinging;

namespace {

constexpr int A = 0x14, I = 0x15;  // line active, line idle

std::vector<int> after_open(Rig& r, size_t skip) {
    std::vector<int> c;
    for (int code : r.events.codes())
        if (code != TLINK_EVENT_VOICE_DATA) c.push_back(code);
    return std::vector<int>(c.begin() + static_cast<long>(std::min(skip, c.size())), c.end());
}

uint32_t le32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

}  // namespace

TEST(TLinkDevice, OpenFiresPlugInThenIdleAndStartsCapture) {
    Rig r;
    r.open();
    EXPECT_EQ(r.events.codes(true), (std::vector<int>{TLINK_EVENT_PLUG_IN, TLINK_EVENT_LINE_IDLE}));
    EXPECT_EQ(r.dev->handle(), 0);
    EXPECT_EQ(r.dev->line_state(), TLINK_LINE_RESET);
    EXPECT_TRUE(r.dev->capturing());
    // Volume 0 and speaker volume 0 in the box's byte form; soft hook-on (37, then 21).
    EXPECT_EQ(r.commands(0x13), std::vector<int>{0x80});
    EXPECT_EQ(r.commands(0x23), std::vector<int>{0x80});
    EXPECT_EQ(r.commands(0x25).size(), 1u);
}

// Each row scripts the line with ticks and checks the events after open, the line
// commands and the ring count.
TEST(TLinkDevice, CallSequences) {
    struct Row {
        const char* name;
        std::function<void(Rig&)> script;
        std::vector<int> events;
        std::vector<int> line_cmds;  // after the open's own 21
    };
    const std::vector<Row> rows = {
        {"three bursts unanswered",
         [](Rig& r) {
             for (int b = 0; b < 3; ++b) r.burst(10, 40);
             EXPECT_EQ(r.dev->ring_count(), 3);
             r.ticks(25);
         },
         {11, 31, 11, 31, 11, 31, 15},
         {A, I, A, I, A, I, I}},
        {"answered in burst two",
         [](Rig& r) {
             r.burst(10, 40);
             r.line(kLineRinging);
             r.ticks(5);
             EXPECT_EQ(r.dev->ring_count(), 2);
             r.line(kLineOffHook);
             r.ticks(3);
             EXPECT_EQ(r.dev->ring_count(), 0);
             EXPECT_EQ(r.dev->last_line_state(), TLINK_LINE_HOOK_OFF);
             r.ticks(70);  // no ring cancel while off hook
             r.line(kLineReset);
             r.ticks(3);
         },
         {11, 31, 11, 12, 30},
         {A, I, A, A, I}},
        {"a flip shorter than one tick is never seen",
         [](Rig& r) {
             r.line(kLineRinging);
             r.ticks(1);
             r.line(kLineReset);
             r.ticks(10);
         },
         {},
         {}},
        {"accepted on the second tick, repeats do not restart the timer",
         [](Rig& r) {
             r.line(kLineOffHook);
             r.ticks(1);
             r.line(kLineOffHook);
             EXPECT_EQ(r.dev->line_state(), TLINK_LINE_RESET);
             r.ticks(1);
             EXPECT_EQ(r.dev->line_state(), TLINK_LINE_HOOK_OFF);
         },
         {12},
         {A}},
        {"ring cancel only after six seconds",
         [](Rig& r) {
             r.burst(10, 61);
             EXPECT_EQ(r.events.count(TLINK_EVENT_RING_CANCEL), 0);
             r.ticks(1);
         },
         {11, 31, 15},
         {A, I, I}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig r;
        r.open();
        const size_t open_events = r.events.codes().size();
        const size_t open_cmds = r.line_commands().size();
        row.script(r);
        EXPECT_EQ(after_open(r, open_events), row.events);
        auto cmds = r.line_commands();
        EXPECT_EQ(std::vector<int>(cmds.begin() + static_cast<long>(open_cmds), cmds.end()), row.line_cmds);
        if (std::string(row.name) == "three bursts unanswered") { EXPECT_EQ(r.dev->ring_count(), 0); }
    }
}

TEST(TLinkDevice, HangStopsTheRecordingAndFinishesItsHeader) {
    for (bool callback_throws : {false, true}) {
        SCOPED_TRACE(callback_throws ? "event callback throws" : "plain");
        Rig r;
        r.open();
        if (callback_throws) r.dev->throw_on = TLINK_EVENT_LING_HANG;
        r.line(kLineOffHook);
        r.ticks(3);
        const std::string file = r.work / "call.wav";
        ASSERT_EQ(r.dev->tlink_record_file(file.c_str(), 0), 0);
        r.ticks(10);
        r.line(kLineHung);
        r.ticks(3);
        EXPECT_EQ(r.dev->line_state(), TLINK_LINE_HANG);
        if (!callback_throws) { EXPECT_EQ(r.events.count(TLINK_EVENT_LING_HANG), 1); }
        // Stopped: a second stop has nothing to do, and the file no longer grows.
        const std::string bytes = lbtest::slurp(file);
        r.ticks(5);
        EXPECT_EQ(lbtest::slurp(file).size(), bytes.size());
        ASSERT_GT(bytes.size(), 58u);
        EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);    // RIFF length
        EXPECT_EQ(le32(bytes, 54), bytes.size() - 58);  // data length
    }
}

TEST(TLinkDevice, VoltageReports) {
    Rig r(false);
    r.open(0);
    r.events.clear();
    for (uint8_t v : {0, 254, 255, 1, 40, 253}) {
        r.sim.send_voltage(r.slot(), v);
        r.sim.wait_consumed(r.slot());
    }
    std::vector<intptr_t> got;
    for (auto& e : r.events.all())
        if (e.code == TLINK_EVENT_LINE_VOLTAGE) got.push_back(e.p1);
    EXPECT_EQ(got, (std::vector<intptr_t>{1, 40, 253}));
}

TEST(TLinkDevice, OpenInEachModeWithAndWithoutAudio) {
    struct Row {
        int mode;
        bool audio;
        uint8_t firmware;
        std::vector<int> alarms;  // p1 of each event 3
        bool capture;
    };
    for (const Row& row : {Row{0, true, 0x31, {}, true}, Row{1, true, 0x31, {}, true}, Row{2, true, 0x31, {}, false},
                           Row{0, false, 0x31, {3, 2}, false}, Row{1, false, 0x31, {3, 2}, false},
                           Row{2, false, 0x31, {}, false}, Row{0, false, 35, {2}, false}}) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << " audio " << row.audio << " fw " << int(row.firmware));
        Rig r(row.audio);
        r.open(row.mode, row.firmware, 3);
        std::vector<int> alarms;
        for (auto& e : r.events.all())
            if (e.code == TLINK_EVENT_ALARM) {
                alarms.push_back(static_cast<int>(e.p1));
                EXPECT_EQ(e.p2, 3);
            }
        EXPECT_EQ(alarms, row.alarms);
        EXPECT_EQ(r.events.count(TLINK_EVENT_PLUG_IN), 1);
        EXPECT_EQ(r.dev->capturing(), row.capture);
        if (row.audio) { EXPECT_EQ(r.audio->capturing(r.slot()), row.capture); }
    }
}

TEST(TLinkDevice, SoftHookNeedsFirmware49) {
    for (uint8_t fw : {48, 49}) {
        Rig r(false);
        r.open(2, fw);
        r.sim.box(r.slot()).clear_outputs();
        const int32_t want = fw >= 49 ? 0 : -1;
        EXPECT_EQ(r.dev->tlink_soft_hook_off(), want);
        EXPECT_EQ(r.dev->tlink_soft_hook_on(), want);
        std::vector<int> cmds;
        for (auto& o : r.sim.box(r.slot()).outputs()) cmds.push_back(o[1]);
        if (fw >= 49) {
            EXPECT_EQ(cmds, (std::vector<int>{0x24, 0x14, 0x25, 0x15}));
        } else {
            EXPECT_TRUE(cmds.empty());
        }
        if (fw < 49) {
            // Close sends no soft hook-on either (37 then 21): only the stop-play rule's 37.
            r.sim.box(r.slot()).clear_outputs();
            r.dev->tlink_close();
            std::vector<int> hook;
            for (auto& o : r.sim.box(r.slot()).outputs())
                if (o[1] == 0x25 || o[1] == 0x15) hook.push_back(o[1]);
            EXPECT_EQ(hook, std::vector<int>{0x25});
        }
    }
}

TEST(TLinkDevice, CloseAndPlugOut) {
    {
        // Never opened: close leaves the handle at -1 and fires nothing.
        Rig r;
        r.dev = std::make_unique<lbtest::RecDevice>(r.events, r.port.get());
        r.dev->tlink_close();
        EXPECT_EQ(r.dev->handle(), -1);
        EXPECT_TRUE(r.events.all().empty());
    }
    {
        Rig r;
        r.open();
        r.events.clear();
        r.sim.unplug(r.slot());
        ASSERT_TRUE(r.events.wait_count(TLINK_EVENT_PLUG_OUT, 1));
        for (int i = 0; i < 2000 && r.dev->handle() != -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(r.dev->handle(), -1);
        EXPECT_EQ(r.dev->line_state(), TLINK_LINE_NO_DEVICE);
        EXPECT_EQ(r.events.codes(), std::vector<int>{TLINK_EVENT_PLUG_OUT});
    }
}

// An open that begins once its owner has started to close (the owner's abort pass came
// before it) gives up at once: the box takes not one report.
TEST(TLinkDevice, OpenBegunAsItsOwnerClosesGivesUp) {
    struct Closing : lbtest::RecDevice {
        using RecDevice::RecDevice;
        ~Closing() override { tlink_close(); }  // the box's threads call this class until then
        bool owner_closing() const override { return true; }
    };
    Rig r;
    r.dev = std::make_unique<Closing>(r.events, r.port.get());
    r.open();
    EXPECT_TRUE(r.sim.box(r.slot()).outputs().empty());
}

TEST(TLinkDevice, VolumeBytes) {
    Rig r(false);
    r.open(2);
    for (auto [v, byte] : {std::pair{10, 0x94}, std::pair{70, 0x8C}, std::pair{-12, 0xE8}}) {
        r.sim.box(r.slot()).clear_outputs();
        EXPECT_EQ(r.dev->tlink_set_volume(v), 0);
        EXPECT_EQ(r.dev->tlink_set_Speakervolume(v), 0);
        EXPECT_EQ(r.commands(0x13), std::vector<int>{byte});
        EXPECT_EQ(r.commands(0x23), std::vector<int>{byte});
    }
}

// A whole call with capture running, the tool object decoding on the capture thread, a
// caller's thread polling and sending DTMF, the read thread handling the line (this is the
// run that ThreadSanitizer checks).
TEST(TLinkDevice, WholeCallWithCaptureRunning) {
    auto tool = lbtest::real_tool_factory();
    ASSERT_NE(tool, nullptr);
    Rig r(true, tool);
    r.open();
    std::atomic<bool> stop{false};
    std::thread caller([&] {
        while (!stop) {
            (void)r.dev->line_state();
            (void)r.dev->ring_count();
            (void)r.dev->audio_callback_num();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    r.audio->play_caller_id(r.slot(), "12311030", "13800138000", "LI");
    r.ticks(30);
    r.burst(10, 40);
    r.line(kLineRinging);
    r.ticks(5);
    r.line(kLineOffHook);
    r.ticks(3);
    const std::string file = r.work / "whole.wav";
    ASSERT_EQ(r.dev->tlink_record_file(file.c_str(), 0), 0);
    ASSERT_EQ(r.dev->tlink_record_stream(1), 0);
    // The box plays the tones only once the keys are announced (the simulated endpoint
    // would take them at once), and before the line hangs.
    r.audio->hold_playback(r.slot(), true);
    EXPECT_EQ(r.dev->tlink_send_dtmf("12#"), 0);
    r.ticks(20);
    r.audio->hold_playback(r.slot(), false);
    ASSERT_TRUE(r.events.wait_count(TLINK_EVENT_CALL_END, 1, 20000));
    r.line(kLineHung);
    r.ticks(3);
    r.line(kLineReset);
    r.ticks(3);
    stop = true;
    caller.join();
    r.dev->tlink_close();
    EXPECT_EQ(r.events.count(TLINK_EVENT_CALLER_ID), 1);
    EXPECT_GT(r.events.count(TLINK_EVENT_VOICE_DATA), 0);
    EXPECT_EQ(after_open(r, 2), (std::vector<int>{21, 11, 31, 11, 12, 22, 22, 22, 28, 13, 30}))
        << "voice data and alarms aside";
}

// Every 150 ticks a capture that delivered fewer than 10 frames is opened again; when that
// fails, event 3 says so (p1 2, p2 the handle).
TEST(TLinkDevice, StalledCaptureIsReopenedOnTheTick) {
    Rig r;
    r.open(0, 0x31, 2);
    r.ticks(20);  // frames flow: the first check passes
    r.sim.tick(r.slot(), 130);
    r.sim.wait_consumed(r.slot());
    EXPECT_EQ(r.events.count(TLINK_EVENT_ALARM), 0);
    r.audio->remove(r.slot());  // the box's audio function is gone: no frames, no reopen
    r.sim.tick(r.slot(), 149);
    r.sim.wait_consumed(r.slot());
    EXPECT_EQ(r.events.count(TLINK_EVENT_ALARM), 0);
    r.sim.tick(r.slot(), 1);
    r.sim.wait_consumed(r.slot());
    auto all = r.events.all();
    std::vector<std::pair<intptr_t, intptr_t>> alarms;
    for (auto& e : all)
        if (e.code == TLINK_EVENT_ALARM) alarms.emplace_back(e.p1, e.p2);
    EXPECT_EQ(alarms, (std::vector<std::pair<intptr_t, intptr_t>>{{2, 2}}));
}
