// Play control, DTMF sending, volumes and thresholds against a scripted box side; the stall
// check against a scripted capture; the default playback device rule against a fake store.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "harlo_tlink.h"
#include "linebox/services/audio_watch.hpp"
#include "linebox/services/device_control.hpp"
#include "linebox/services/file_player.hpp"
#include "linebox/services/media_events.hpp"
#include "qv/audio/memory_port.hpp"
#include "test_util.hpp"

using namespace linebox::services;
using namespace linebox::box;

namespace {

struct FakeBox : BoxLink {
    std::uint8_t fw = 50;
    int mode = 2;
    bool fail_writes = false;
    bool throw_calls = false;
    std::map<std::uint8_t, std::uint8_t> params{{kParamHangThreshold, 40}, {kParamHookoffThreshold, 90}};
    std::vector<std::array<std::uint8_t, 4>> reports;
    std::vector<std::uint8_t> reads;

    std::uint8_t firmware() override { return fw; }
    int work_mode() override { return mode; }
    bool write_cmd(std::uint8_t cmd, std::uint8_t arg) override {
        if (throw_calls) throw std::runtime_error("box gone");
        reports.push_back({3, cmd, arg, 0});
        return !fail_writes;
    }
    bool read_param(std::uint8_t p, std::uint8_t& v) override {
        if (throw_calls) throw std::runtime_error("box gone");
        reads.push_back(p);
        auto it = params.find(p);
        if (it == params.end()) return false;
        v = it->second;
        return true;
    }
    std::vector<std::uint8_t> commands() const {
        std::vector<std::uint8_t> c;
        for (auto& r : reports) c.push_back(r[1]);
        return c;
    }
};

struct Events {
    std::vector<std::pair<int, std::intptr_t>> got;
    FireFn fn() {
        return [this](int c, std::intptr_t p1) { got.emplace_back(c, p1); };
    }
};

}  // namespace

TEST(DeviceControlTest, FirmwareTableOfPlaybackCommands) {
    struct Row { std::uint8_t fw; bool playback, file_on, off, dtmf_on; };
    Row rows[] = {
        {34, true, false, false, true}, {35, false, false, false, true}, {36, true, true, true, true},
        {40, true, true, true, true},   {48, true, true, true, true},    {49, true, true, false, true},
        {50, true, false, false, false}, {51, true, false, false, false},
    };
    for (auto& r : rows) {
        EXPECT_EQ(has_playback(r.fw), r.playback) << int(r.fw);
        EXPECT_EQ(sends_playback_on_for_file(r.fw), r.file_on) << int(r.fw);
        EXPECT_EQ(sends_playback_off(r.fw), r.off) << int(r.fw);
        EXPECT_EQ(sends_playback_on_for_dtmf(r.fw), r.dtmf_on) << int(r.fw);
    }
    using S = PlayStep;
    struct Ev { int code; std::uint8_t fw; std::vector<PlayStep> steps; };
    Ev evs[] = {
        {kMediaComplete, 40, {{S::command, 37}, {S::event, TLINK_EVENT_PLAY_COMPLETE}}},
        {kMediaComplete, 50, {{S::event, TLINK_EVENT_PLAY_COMPLETE}}},
        {kMediaUserAbort, 40, {{S::command, 37}}},
        {kMediaUserAbort, 50, {}},
        {kMediaErrorAbort, 40, {{S::event, TLINK_EVENT_PLAY_ERROR}, {S::command, 37}}},
        {kMediaErrorAbort, 50, {{S::event, TLINK_EVENT_PLAY_ERROR}}},
        {4, 40, {}},
    };
    for (auto& e : evs) EXPECT_EQ(play_event_steps(e.code, e.fw), e.steps) << e.code << "/" << int(e.fw);
}

TEST(DeviceControlTest, VolumesAndThresholdsByWorkMode) {
    FakeBox box;
    Events ev;
    DeviceControl dc(box, nullptr, {}, ev.fn());
    struct { std::int32_t v; std::uint8_t byte; } vols[] = {{10, 0x94}, {70, 0x8C}, {0, 0x80}, {63, 0xFE}, {-12, 0xE8}};
    for (auto& v : vols) {
        box.reports.clear();
        EXPECT_EQ(dc.set_volume(v.v), 0);
        EXPECT_EQ(dc.set_speaker_volume(v.v), 0);
        ASSERT_EQ(box.reports.size(), 2u);
        EXPECT_EQ(box.reports[0], (std::array<std::uint8_t, 4>{3, kCmdVolume, v.byte, 0})) << v.v;
        EXPECT_EQ(box.reports[1], (std::array<std::uint8_t, 4>{3, kCmdSpeakerVolume, v.byte, 0})) << v.v;
    }

    box.reports.clear();
    EXPECT_EQ(dc.get_hang_threshold(), 40);
    EXPECT_EQ(dc.get_hookoff_threshold(), 90);
    EXPECT_EQ(box.reads, (std::vector<std::uint8_t>{kParamHangThreshold, kParamHookoffThreshold}));
    EXPECT_EQ(dc.set_hang_threshold(33), 0);
    EXPECT_EQ(dc.set_hookoff_threshold(18), 0);
    EXPECT_EQ(box.commands(), (std::vector<std::uint8_t>{kCmdHangThreshold, kCmdHookoffThreshold}));
    EXPECT_EQ(box.reports[0][2], 33);

    // Outside work mode 2 only the hook-off threshold may be set; the rest touch nothing.
    box.mode = 0;
    box.reports.clear();
    box.reads.clear();
    EXPECT_EQ(dc.get_hang_threshold(), TLINK_ERR_WORK_MODE);
    EXPECT_EQ(dc.get_hookoff_threshold(), TLINK_ERR_WORK_MODE);
    EXPECT_EQ(dc.set_hang_threshold(5), TLINK_ERR_WORK_MODE);
    EXPECT_TRUE(box.reads.empty());
    EXPECT_TRUE(box.reports.empty());
    EXPECT_EQ(dc.set_hookoff_threshold(18), 0);
    EXPECT_EQ(box.reports.at(0), (std::array<std::uint8_t, 4>{3, 32, 18, 0}));

    // A failing box gives -1, a throwing one -5; no event either way.
    box.mode = 2;
    box.fail_writes = true;
    box.params.erase(kParamHangThreshold);
    EXPECT_EQ(dc.set_volume(1), -1);
    EXPECT_EQ(dc.set_hang_threshold(1), -1);
    EXPECT_EQ(dc.get_hang_threshold(), -1);
    box.throw_calls = true;
    for (int r : {dc.set_volume(1), dc.set_speaker_volume(1), dc.get_hang_threshold(), dc.set_hang_threshold(1),
                  dc.get_hookoff_threshold(), dc.set_hookoff_threshold(1)})
        EXPECT_EQ(r, TLINK_ERR_EXCEPTION);
    EXPECT_TRUE(ev.got.empty());
}

TEST(DeviceControlTest, DtmfSendingFiresEachKeyThenTheEnd) {
    struct Case { std::uint8_t fw; int send_result; std::vector<std::uint8_t> before, after; };
    Case cases[] = {
        {40, 0, {kCmdPlaybackOn}, {kCmdPlaybackOff}},
        {49, 0, {kCmdPlaybackOn}, {}},
        {50, 0, {}, {}},
        {40, -1, {kCmdPlaybackOn}, {}},
    };
    for (auto& c : cases) {
        FakeBox box;
        box.fw = c.fw;
        box.fail_writes = true;  // a failed command before sending never fails the call
        Events ev;
        std::vector<std::string> sent;
        DeviceControl dc(box, nullptr, [&](const std::string& d) { sent.push_back(d); return c.send_result; }, ev.fn());
        EXPECT_EQ(dc.send_dtmf("12#"), c.send_result);
        EXPECT_EQ(sent, std::vector<std::string>{"12#"});
        EXPECT_EQ(box.commands(), c.before) << int(c.fw);
        // The keys are reported before the tones have played.
        std::vector<std::pair<int, std::intptr_t>> keys = {{22, '1'}, {22, '2'}, {22, '#'}};
        EXPECT_EQ(ev.got, keys) << int(c.fw);
        EXPECT_EQ(dc.dtmf_sending(), c.send_result == 0);
        if (c.send_result != 0) continue;
        box.reports.clear();
        dc.handle_call_end();
        EXPECT_FALSE(dc.dtmf_sending());
        EXPECT_EQ(box.commands(), c.after) << int(c.fw);
        keys.push_back({TLINK_EVENT_CALL_END, 0});
        EXPECT_EQ(ev.got, keys);
    }
    // Firmware 35: nothing at all.
    FakeBox box;
    box.fw = 35;
    Events ev;
    bool called = false;
    DeviceControl dc(box, nullptr, [&](const std::string&) { called = true; return 0; }, ev.fn());
    EXPECT_EQ(dc.send_dtmf("1"), -1);
    EXPECT_EQ(dc.play_file("x.wav"), -1);
    EXPECT_EQ(dc.stop_play(), -1);
    EXPECT_EQ(dc.play_pause(), -1);
    EXPECT_FALSE(called);
    EXPECT_FALSE(dc.dtmf_sending());
    EXPECT_TRUE(box.reports.empty());
    EXPECT_TRUE(ev.got.empty());
    // An empty text fires nothing.
    box.fw = 50;
    EXPECT_EQ(dc.send_dtmf(""), 0);
    EXPECT_TRUE(ev.got.empty());
}

TEST(DeviceControlTest, FilePlaybackWithCommandsAndTheEndEvent) {
    lbs_test::TempDir dir;
    ASSERT_TRUE(lbs_test::write_wav(dir.file("a.wav"), std::vector<std::int16_t>(1600, 9), 8000, 1));
    qv::audio::MemoryPort port;
    port.add("USB Audio Device", qv::audio::Direction::playback);
    port.playback("USB Audio Device").set_auto_complete(true);
    FilePlayer player(&port);
    ASSERT_EQ(player.init(), 0);
    player.set_play_device_name("USB Audio Device");
    for (std::uint8_t fw : {40, 49, 50}) {
        FakeBox box;
        box.fw = fw;
        Events ev;
        DeviceControl dc(box, &player, {}, ev.fn());
        ASSERT_EQ(dc.play_file(dir.file("a.wav")), 0);
        // The read thread's step: wait on the descriptor, take the event, let the device act.
        ASSERT_TRUE(lbs_test::readable(player.event_fd(), 10000));
        int code = 0;
        ASSERT_TRUE(player.take_event(code));
        dc.handle_play_event(code);
        std::vector<std::uint8_t> cmds;
        if (sends_playback_on_for_file(fw)) cmds.push_back(kCmdPlaybackOn);
        if (sends_playback_off(fw)) cmds.push_back(kCmdPlaybackOff);
        EXPECT_EQ(box.commands(), cmds) << int(fw);
        EXPECT_EQ(ev.got, (std::vector<std::pair<int, std::intptr_t>>{{TLINK_EVENT_PLAY_COMPLETE, 0}})) << int(fw);
        EXPECT_EQ(dc.play_pause(), 0);  // resumes the finished file: nothing more plays
        box.reports.clear();
        EXPECT_EQ(dc.stop_play(), 0);
        EXPECT_EQ(box.commands(), sends_playback_off(fw) ? std::vector<std::uint8_t>{kCmdPlaybackOff}
                                                          : std::vector<std::uint8_t>{});
        EXPECT_EQ(dc.play_file(dir.file("missing.wav")), -1);
    }
}

namespace {
struct FakeCapture : CaptureLink {
    bool on = true, gone = false, reopen_ok = true;
    int mode = 0, reopens = 0, restarts = 0, alarms = 0;
    bool capturing() override { return on; }
    bool box_gone() override { return gone; }
    int work_mode() override { return mode; }
    bool reopen() override {
        ++reopens;
        return reopen_ok;
    }
    void restart() override { ++restarts; }
    void alarm_reopen_failed() override { ++alarms; }
};
}  // namespace

TEST(AudioStallCheckTest, StalledCaptureReopenedEveryFifteenSeconds) {
    FakeCapture cap;
    std::vector<std::string> lines;
    AudioStallCheck check(cap, [&](int, const std::string& t) { lines.push_back(t); });
    // A capture that delivers 750 frames per check is left alone.
    for (int t = 0; t < 2 * AudioStallCheck::kTicks; ++t) {
        for (int f = 0; f < 5; ++f) check.count_frame();
        check.on_tick();
    }
    EXPECT_EQ(cap.reopens, 0);
    // Nine frames in the next 15 s: one reopen and restart at the 150th tick, not before.
    for (int f = 0; f < 9; ++f) check.count_frame();
    for (int t = 0; t < AudioStallCheck::kTicks - 1; ++t) check.on_tick();
    EXPECT_EQ(cap.reopens, 0);
    check.on_tick();
    EXPECT_EQ(cap.reopens, 1);
    EXPECT_EQ(cap.restarts, 1);
    EXPECT_EQ(cap.alarms, 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "audio callback num=9");
    EXPECT_EQ(check.frames(), 0);
    // A failing reopen raises the alarm at every check; in work mode 2 capture is not restarted.
    cap.reopen_ok = false;
    cap.mode = 2;
    for (int t = 0; t < 2 * AudioStallCheck::kTicks; ++t) check.on_tick();
    EXPECT_EQ(cap.reopens, 3);
    EXPECT_EQ(cap.alarms, 2);
    EXPECT_EQ(cap.restarts, 1);
    // A box that is gone is not reopened; a capture that is not running is not checked.
    cap.gone = true;
    check.check();
    EXPECT_EQ(cap.reopens, 3);
    cap.on = false;
    lines.clear();
    check.check();
    EXPECT_TRUE(lines.empty());
}

namespace {
struct FakeStore : DefaultDeviceStore {
    bool openable = true, writable = true;
    std::map<std::string, std::string> text;
    std::map<std::string, std::uint32_t> dwords;
    int opens = 0, writes = 0;
    bool open(long& e) override {
        ++opens;
        e = 5;
        return openable;
    }
    void close() override {}
    std::optional<std::uint32_t> get_dword(const std::string& n) override {
        auto it = dwords.find(n);
        return it == dwords.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
    }
    bool set_dword(const std::string& n, std::uint32_t v, long& e) override {
        ++writes;
        e = 5;
        if (writable) dwords[n] = v;
        return writable;
    }
    std::optional<std::string> get_text(const std::string& n) override {
        auto it = text.find(n);
        return it == text.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool set_text(const std::string& n, const std::string& v, long& e) override {
        ++writes;
        e = 5;
        if (writable) text[n] = v;
        return writable;
    }
};
}  // namespace

TEST(DefaultDeviceTest, BoxEndpointGivesWayToTheFirstOtherOutput) {
    const std::string box = "USB Audio Device";
    struct Case {
        const char* what;
        std::vector<std::string> outputs;
        std::map<std::string, std::string> before, after;
        bool touched;
    };
    Case cases[] = {
        {"one output", {box}, {{"Playback", box}}, {{"Playback", box}}, false},
        {"box named", {box, "Speakers"}, {{"Playback", box}, {"DefaultDevice", box}},
         {{"Playback", "Speakers"}, {"DefaultDevice", "Speakers"}}, true},
        {"first other in device order", {"Speakers", box, "Headset"}, {{"Playback", box}, {"DefaultDevice", "Headset"}},
         {{"Playback", "Speakers"}, {"DefaultDevice", "Headset"}}, true},
        {"another device left alone", {box, "Speakers"}, {{"Playback", "Headset"}, {"DefaultDevice", "USB Audio"}},
         {{"Playback", "Headset"}, {"DefaultDevice", "USB Audio"}}, true},
        {"missing values written", {box, "Speakers"}, {}, {{"Playback", "Speakers"}, {"DefaultDevice", "Speakers"}}, true},
    };
    for (auto& c : cases) {
        FakeStore store;
        store.text = c.before;
        set_default_audio_device(c.outputs, box, &store);
        EXPECT_EQ(store.text, c.after) << c.what;
        EXPECT_EQ(store.opens, c.touched ? 1 : 0) << c.what;
        if (c.touched) {
            EXPECT_EQ(store.dwords["SetupPreferredAudioDevicesCount"], 100u) << c.what;
        }
    }
    // A count already there stays as it is.
    FakeStore kept;
    kept.dwords["SetupPreferredAudioDevicesCount"] = 3;
    kept.text = {{"Playback", "Speakers"}, {"DefaultDevice", "Speakers"}};
    set_default_audio_device({box, "Speakers"}, box, &kept);
    EXPECT_EQ(kept.dwords["SetupPreferredAudioDevicesCount"], 3u);
    EXPECT_EQ(kept.writes, 0);

    // Failures are logged and change nothing else.
    std::vector<std::string> lines;
    auto log = [&](int, const std::string& t) { lines.push_back(t); };
    FakeStore shut;
    shut.openable = false;
    set_default_audio_device({box, "Speakers"}, box, &shut, log);
    EXPECT_EQ(lines, std::vector<std::string>{"++open regedit is failed 5"});
    lines.clear();
    FakeStore ro;
    ro.writable = false;
    ro.text = {{"Playback", box}};
    set_default_audio_device({box, "Speakers"}, box, &ro, log);
    EXPECT_EQ(lines, (std::vector<std::string>{"++RegSetValueExPreferredAudi failed 5", "++RegSetValueExa failed 5",
                                               "++RegQueryValueEx failed 0", "++RegSetValueExb failed 5"}));
    // The system's own store: nothing to change on this platform.
    EXPECT_EQ(system_default_device_store(), nullptr);
    set_default_audio_device({box, "Speakers"}, box, system_default_device_store(), log);
}
