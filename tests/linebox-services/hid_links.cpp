// The services wired to a box on the line-box simulator through its HID transport and its
// audio endpoints: command bytes by firmware checked report by report as the box took them,
// a file and DTMF keys played with their events handled on the box's read thread, and the
// stall check reopening the real capture.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "harlo_tlink.h"
#include "linebox/audio/mic_device.hpp"
#include "linebox/audio/play_device.hpp"
#include "linebox/device/hid_links.hpp"
#include "linebox/services/playback_mixer.hpp"
#include "linebox_sim/audio_endpoints.hpp"
#include "linebox_sim/server.hpp"
#include "qv/audio/socket_port.hpp"
#include "qv/hid.hpp"
#include "test_util.hpp"

using namespace linebox::services;
using tlink::HidBoxLink;
using tlink::MicCaptureLink;
using tlink::PlayerEventPump;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr const char* kAudioName = "USB Audio Device";

// The HID side of one box, with the file player's events in its read thread's wait set.
class Box : public tlink::HidDevice {
public:
    ~Box() override { hid_close(); }
    // The tool object's slots (unused here).
    void handld_dtmf_code(std::int16_t) override {}
    void handld_cid_reset() override {}
    void handld_cid_byte(std::uint8_t) override {}
    void handld_crypt_error() override {}
    bool pair_audio() override {
        mic_device_name = play_device_name = kAudioName;
        return true;
    }
    int extra_wait_fd() override { return pump ? pump->fd() : -1; }
    void on_extra_wait_fd() override {
        if (pump) pump->drain();
    }
    PlayerEventPump* pump = nullptr;
};

struct Fired {
    int code;
    std::intptr_t p1;
    std::thread::id thread;
};

class Events {
public:
    void fire(int code, std::intptr_t p1) {
        std::lock_guard lk(m_);
        got_.push_back({code, p1, std::this_thread::get_id()});
        cv_.notify_all();
    }
    std::vector<Fired> got() {
        std::lock_guard lk(m_);
        return got_;
    }
    std::vector<int> codes() {
        std::vector<int> c;
        for (auto& f : got()) c.push_back(f.code);
        return c;
    }
    bool wait(int code, int n = 1) {
        std::unique_lock lk(m_);
        return cv_.wait_for(lk, std::chrono::seconds(20), [&] {
            int k = 0;
            for (auto& f : got_) k += f.code == code;
            return k >= n;
        });
    }
    void clear() {
        std::lock_guard lk(m_);
        got_.clear();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Fired> got_;
};

Bytes rep(std::initializer_list<std::uint8_t> b) {
    Bytes r(b);
    r.resize(8, 0);
    return r;
}

struct HidLinks : ::testing::Test {
    lbs_test::TempDir simdir, sysdir;
    std::unique_ptr<linebox_sim::SimServer> sim;
    std::unique_ptr<linebox_sim::AudioEndpoints> audio;
    void SetUp() override {
        ASSERT_FALSE(simdir.path.empty());
        ASSERT_FALSE(sysdir.path.empty());
        setenv("QV_SYSTEM_DIR", sysdir.path.c_str(), 1);
        sim = std::make_unique<linebox_sim::SimServer>(simdir.path);
        audio = std::make_unique<linebox_sim::AudioEndpoints>(*sim);
    }
    void TearDown() override {
        audio.reset();
        sim.reset();
        unsetenv("QV_SYSTEM_DIR");
    }
    // A box of this firmware plugged in and opened as the search would; its open dialogue is
    // forgotten, so that outputs() holds what came after.
    std::unique_ptr<Box> open_box(std::uint8_t firmware, int mode, int& slot, PlayerEventPump* pump = nullptr) {
        linebox_sim::BoxConfig cfg;
        cfg.firmware = firmware;
        slot = sim->add_box(cfg);
        qv::hid::SocketBus bus(simdir.path);
        int err = 0;
        const std::string path = simdir.file("hid" + std::to_string(slot) + ".sock");
        auto conn = bus.open(path, &err);
        if (!conn) return nullptr;
        auto box = std::make_unique<Box>();
        box->pump = pump;
        box->set_work_mode(mode);
        if (!box->hid_open(path.c_str(), std::move(conn), slot)) return nullptr;
        sim->box(slot).clear_outputs();
        return box;
    }
    std::vector<Bytes> outputs(int slot) {
        std::vector<Bytes> out;
        for (auto& r : sim->box(slot).outputs()) out.emplace_back(r.begin(), r.end());
        sim->box(slot).clear_outputs();
        return out;
    }
};

}  // namespace

TEST_F(HidLinks, PlaybackCommandsFollowTheFirmwareTableReportByReport) {
    const Bytes on = rep({3, 36}), off = rep({3, 37});
    using R = std::vector<Bytes>;
    struct Step { const char* what; std::function<int(DeviceControl&)> call; };
    const Step steps[] = {
        {"play_file", [](DeviceControl& c) { return c.play_file("/no/such.wav"); }},
        {"stop_play", [](DeviceControl& c) { return c.stop_play(); }},
        {"send_dtmf", [](DeviceControl& c) { return c.send_dtmf("1"); }},
        {"play event 1", [](DeviceControl& c) { return c.handle_play_event(kMediaComplete), 0; }},
        {"play event 2", [](DeviceControl& c) { return c.handle_play_event(kMediaUserAbort), 0; }},
        {"play event 3", [](DeviceControl& c) { return c.handle_play_event(kMediaErrorAbort), 0; }},
        {"call end", [](DeviceControl& c) { return c.handle_call_end(), 0; }},
    };
    struct Case {
        std::uint8_t firmware;
        std::vector<R> reports;  // per step
        std::vector<int> results;
        std::vector<int> events;
    };
    const Case cases[] = {
        {35, {{}, {}, {}, {}, {}, {}, {}}, {-1, -1, -1, 0, 0, 0, 0}, {25, 26, 28}},
        {40, {{on}, {off}, {on}, {off}, {off}, {off}, {off}}, {-1, -1, 0, 0, 0, 0, 0}, {22, 25, 26, 28}},
        {48, {{on}, {off}, {on}, {off}, {off}, {off}, {off}}, {-1, -1, 0, 0, 0, 0, 0}, {22, 25, 26, 28}},
        {49, {{on}, {}, {on}, {}, {}, {}, {}}, {-1, -1, 0, 0, 0, 0, 0}, {22, 25, 26, 28}},
        {50, {{}, {}, {}, {}, {}, {}, {}}, {-1, -1, 0, 0, 0, 0, 0}, {22, 25, 26, 28}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("firmware " + std::to_string(c.firmware));
        int slot = -1;
        auto box = open_box(c.firmware, 0, slot);
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(box->firmware_version(), c.firmware);
        HidBoxLink link(*box);
        Events ev;
        std::string sent;
        // No file player: play, stop and pause answer -1 after their commands.
        DeviceControl ctl(link, nullptr, [&](const std::string& d) { return sent += d, 0; },
                          [&](int code, std::intptr_t p1) { ev.fire(code, p1); });
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            EXPECT_EQ(steps[i].call(ctl), c.results[i]) << steps[i].what;
            EXPECT_EQ(outputs(slot), c.reports[i]) << steps[i].what;
        }
        EXPECT_EQ(ev.codes(), c.events);
        EXPECT_EQ(sent, c.firmware == 35 ? "" : "1");
        box.reset();
    }
}

TEST_F(HidLinks, VolumesAndThresholdsReachTheBoxByWorkMode) {
    int slot = -1;
    auto box = open_box(0x31, 0, slot);
    ASSERT_NE(box, nullptr);
    HidBoxLink link(*box);
    DeviceControl ctl(link, nullptr, {}, {});
    struct Case { const char* what; std::function<int()> call; int result; std::vector<Bytes> reports; };
    const Case mode0[] = {
        {"volume 10", [&] { return ctl.set_volume(10); }, 0, {rep({3, 19, 0x94})}},
        {"volume 70 wraps", [&] { return ctl.set_volume(70); }, 0, {rep({3, 19, 0x8C})}},
        {"speaker -12", [&] { return ctl.set_speaker_volume(-12); }, 0, {rep({3, 35, 0xE8})}},
        {"get hang", [&] { return ctl.get_hang_threshold(); }, -6, {}},
        {"set hang", [&] { return ctl.set_hang_threshold(5); }, -6, {}},
        {"get hook-off", [&] { return ctl.get_hookoff_threshold(); }, -6, {}},
        {"set hook-off", [&] { return ctl.set_hookoff_threshold(18); }, 0, {rep({3, 32, 18})}},
    };
    for (const auto& c : mode0) {
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(outputs(slot), c.reports) << c.what;
    }

    // Work mode 2: the thresholds travel both ways (the box keeps what it was told).
    int slot2 = -1;
    auto box2 = open_box(0x31, 2, slot2);
    ASSERT_NE(box2, nullptr);
    HidBoxLink link2(*box2);
    DeviceControl ctl2(link2, nullptr, {}, {});
    EXPECT_EQ(ctl2.set_hang_threshold(7), 0);
    EXPECT_EQ(outputs(slot2), std::vector<Bytes>{rep({3, 16, 7})});
    EXPECT_EQ(ctl2.get_hang_threshold(), 7);
    EXPECT_EQ(outputs(slot2), std::vector<Bytes>{rep({3, 80})});
    EXPECT_EQ(ctl2.set_hookoff_threshold(40), 0);
    EXPECT_EQ(ctl2.get_hookoff_threshold(), 40);
    EXPECT_EQ(outputs(slot2), (std::vector<Bytes>{rep({3, 32, 40}), rep({3, 96})}));

    // A box that takes nothing: the write fails within its time limit.
    sim->box(slot).stall_writes(true);
    EXPECT_EQ(ctl.set_volume(1), -1);
    sim->box(slot).stall_writes(false);
}

TEST_F(HidLinks, FileAndKeysPlayWithTheirEventsOnTheReadThread) {
    // 0.3 s of a 440 Hz tone, 8 kHz PCM.
    const std::string wav = sysdir.file("tone.wav");
    std::vector<std::int16_t> tone(2400);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 440 * double(i) / 8000));
    ASSERT_TRUE(lbs_test::write_wav(wav, tone, 8000, 1));
    int slot = -1;
    auto port = qv::audio::make_socket_port(simdir.path);
    MixingPort mix(*port);
    FilePlayer player(&mix);
    ASSERT_EQ(player.init(), 0);
    DeviceControl* ctl_p = nullptr;
    PlayerEventPump pump(player, [&](int code) { ctl_p->handle_play_event(code); });

    linebox_sim::BoxConfig cfg;
    cfg.firmware = 40;
    slot = sim->add_box(cfg);
    audio->add(slot, kAudioName);
    qv::hid::SocketBus bus(simdir.path);
    int err = 0;
    const std::string path = simdir.file("hid" + std::to_string(slot) + ".sock");
    auto box = std::make_unique<Box>();
    box->pump = &pump;
    ASSERT_TRUE(box->hid_open(path.c_str(), bus.open(path, &err), slot));
    ASSERT_TRUE(box->read_thread_running());
    sim->box(slot).clear_outputs();
    player.set_play_device_name(box->play_device_name);

    class Dialer : public linebox::audio::AudioPlayDevice {
    public:
        using AudioPlayDevice::AudioPlayDevice;
        ~Dialer() override { wavClose(); }
        std::function<void()> on_end;

    protected:
        void handle_call_end() override { on_end(); }
        int current_line_state() override { return 3; }
    } dialer(&mix);
    ASSERT_TRUE(dialer.wavOpen(box->play_device_name, slot));

    HidBoxLink link(*box);
    Events ev;
    DeviceControl ctl(link, &player, [&](const std::string& d) { return dialer.senddtmf(d); },
                      [&](int code, std::intptr_t p1) { ev.fire(code, p1); });
    ctl_p = &ctl;
    dialer.on_end = [&] { ctl.handle_call_end(); };

    ASSERT_EQ(ctl.play_file(wav), 0);
    ASSERT_TRUE(ev.wait(TLINK_EVENT_PLAY_COMPLETE));
    auto got = ev.got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].thread, std::this_thread::get_id());  // taken on the read thread
    EXPECT_TRUE(player.paused());                           // a finished file rests at its end
    EXPECT_EQ(outputs(slot), (std::vector<Bytes>{rep({3, 36}), rep({3, 37})}));
    std::vector<std::int16_t> file;
    ASSERT_TRUE(decode_for_line(wav, file));
    auto heard = audio->received(slot);
    ASSERT_GE(heard.size(), file.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), heard.begin()));

    ev.clear();
    audio->clear_received(slot);
    // The box's buffer does not drain for now: the tones are still being played when the
    // call returns, and every key has been announced on the caller's thread.
    audio->hold_playback(slot, true);
    ASSERT_EQ(ctl.send_dtmf("12#"), 0);
    auto keys = ev.got();
    ASSERT_EQ(keys.size(), 3u);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].code, TLINK_EVENT_DTMF_DOWN);
        EXPECT_EQ(keys[i].p1, "12#"[i]);
        EXPECT_EQ(keys[i].thread, std::this_thread::get_id());
    }
    EXPECT_TRUE(ctl.dtmf_sending());
    // Drained, the tones end the sending from the playback side.
    audio->hold_playback(slot, false);
    ASSERT_TRUE(ev.wait(TLINK_EVENT_CALL_END));
    EXPECT_EQ(ev.codes(), (std::vector<int>{22, 22, 22, 28}));
    EXPECT_NE(ev.got().back().thread, std::this_thread::get_id());
    EXPECT_FALSE(ctl.dtmf_sending());
    EXPECT_EQ(audio->received_dtmf(slot), "12#");
    EXPECT_EQ(outputs(slot), (std::vector<Bytes>{rep({3, 36}), rep({3, 37})}));

    // The read thread is gone before the player's descriptor goes.
    dialer.wavClose();
    box->hid_close();
    player.close();
}

TEST_F(HidLinks, StallCheckReopensTheRealCapture) {
    int slot = -1;
    auto box = open_box(0x31, 0, slot);
    ASSERT_NE(box, nullptr);
    audio->add(slot, kAudioName);

    class Mic : public linebox::audio::Vista_audio {
    public:
        using Vista_audio::Vista_audio;
        ~Mic() override { mic_close(); }
        AudioStallCheck* check = nullptr;

    protected:
        bool handle_record_wave(const std::uint8_t*, std::size_t) override {
            check->count_frame();
            return true;
        }
    };
    auto port = qv::audio::make_socket_port(simdir.path);
    Mic mic(port.get());

    std::atomic<int> restarts{0}, alarms{0};
    std::atomic<bool> started{false};
    MicCaptureLink link(*box, mic,
                        {[&] { return started.load(); },
                         [&] {
                             ++restarts;
                             if (mic.mic_start_record()) started = true;  // as the device keeps its flag
                         },
                         [&] { ++alarms; },
                         {}});
    AudioStallCheck check(link);
    mic.check = &check;
    ASSERT_TRUE(mic.mic_open(box->mic_device_name, slot));
    started = mic.mic_start_record();
    ASSERT_TRUE(started);
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) check.on_tick();
    };

    // Frames arriving: nothing happens, and the count starts again.
    audio->send_frames(slot, 12);
    ASSERT_TRUE(audio->wait_consumed(slot));
    ticks(AudioStallCheck::kTicks - 1);
    EXPECT_EQ(check.frames(), 12);
    ticks(1);
    EXPECT_EQ(check.frames(), 0);
    EXPECT_EQ(restarts, 0);

    // Nine frames in a period: the capture is opened again and delivers once more.
    audio->send_frames(slot, 9);
    ASSERT_TRUE(audio->wait_consumed(slot));
    ticks(AudioStallCheck::kTicks);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(alarms, 0);
    audio->send_frames(slot, 5);
    ASSERT_TRUE(audio->wait_consumed(slot));
    EXPECT_EQ(check.frames(), 5);

    // The endpoint is gone: every check raises the alarm (and still restarts).
    audio->remove(slot);
    ticks(AudioStallCheck::kTicks * 2);
    EXPECT_EQ(alarms, 2);
    EXPECT_EQ(restarts, 3);

    // Unplugged: no reopen is tried any more.
    sim->unplug(slot);
    for (int i = 0; i < 1000 && !box->is_unplugged(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(box->is_unplugged());
    ticks(AudioStallCheck::kTicks);
    EXPECT_EQ(alarms, 2);
    EXPECT_EQ(restarts, 4);
    mic.mic_close();
}
