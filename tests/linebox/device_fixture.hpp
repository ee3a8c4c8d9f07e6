#pragma once
// A box on the simulator, opened through the socket back end, with a device that records
// what the HID side hands up.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "lb_test_util.hpp"
#include "linebox/core/logger_file.hpp"
#include "linebox/core/usb_hid.hpp"
#include "linebox_sim/server.hpp"
#include "qv/hid.hpp"
#include "qv/text.hpp"

namespace lbtest {

using Bytes = std::vector<uint8_t>;

class TestDevice : public tlink::HidDevice {
public:
    ~TestDevice() override { hid_close(); }  // before the members the read thread uses go

    void handle_hid_read(const uint8_t* r, size_t n) override {
        {
            std::lock_guard<std::mutex> g(m);
            reports.emplace_back(r, r + n);
            read_tid = std::this_thread::get_id();
        }
        if (n >= 3 && r[0] == 3 && r[2] == 0x10) voltage_pause();
    }
    void handle_play_event(int code) override {
        std::lock_guard<std::mutex> g(m);
        play.push_back(code);
        play_tid = std::this_thread::get_id();
    }
    void handle_plug_in() override { ++plug_in; }
    void handle_plug_out() override {
        ++plug_out;
        if (close_on_plug_out) hid_close();
    }
    bool pair_audio() override {
        ++paired;
        return pair_ok;
    }
    bool init_playback() override {
        ++playback_set_up;
        return playback_ok;
    }
    void release_playback() override { ++playback_released; }
    void end_playback() override { ++playback_ended; }
    void handld_dtmf_code(int16_t) override {}
    void handld_cid_reset() override {}
    void handld_cid_byte(uint8_t) override {}
    void handld_crypt_error() override {}

    std::vector<Bytes> got() {
        std::lock_guard<std::mutex> g(m);
        return reports;
    }

    std::mutex m;
    std::vector<Bytes> reports;
    std::vector<int> play;
    std::thread::id read_tid, play_tid;
    std::atomic<int> plug_in{0}, plug_out{0};
    std::atomic<int> paired{0}, playback_set_up{0}, playback_released{0}, playback_ended{0};
    bool pair_ok = true, playback_ok = true;
    bool close_on_plug_out = true;  // as the device built on this does
};

inline Bytes rep(std::initializer_list<uint8_t> b) {
    Bytes r(b);
    r.resize(8, 0);
    return r;
}

inline std::vector<Bytes> as_bytes(const std::vector<linebox_sim::Report>& v) {
    std::vector<Bytes> out;
    for (const auto& r : v) out.emplace_back(r.begin(), r.end());
    return out;
}

// The open dialogue of a box with this firmware, up to the start of reading.
inline std::vector<Bytes> golden_open(bool thresholds, uint8_t hang = 3, uint8_t hook = 18, bool voltage_off = true) {
    std::vector<Bytes> g{rep({3, 0x30}), rep({3, 0xF1})};
    if (thresholds) {
        g.push_back(rep({3, 0x10, hang}));
        g.push_back(rep({3, 0x20, hook}));
    }
    for (int i = 0; i < 16; ++i) {
        g.push_back(rep({3, 0xB1, static_cast<uint8_t>(8 * i), 8}));
        g.push_back(rep({3, 0xB2}));
    }
    if (voltage_off) g.push_back(rep({3, 0x90}));
    return g;
}

class DeviceTest : public ::testing::Test {
protected:
    static constexpr int kAnswerMs = 100000;
    static constexpr int kBoxLimitMs = tlink::Timing{}.io_ms;
    void SetUp() override {
        setenv("QV_SYSTEM_DIR", sysdir_.path().c_str(), 1);
        tlink::open_box_count = 0;
        tlink::timing() = tlink::Timing{};
        // The box's own second is 20 ms of real time at these tests' scale, less than a loaded
        // machine may take to answer: answers get seconds, and a test about one that never
        // comes sets the box's limit around it (kBoxLimitMs).
        tlink::timing().io_ms = kAnswerMs;
        tlink::set_exception_trace_path(logdir_ / "trace.seh");
        LOG::logger().set_base_dir(logdir_.path());
        LOG::logger().set_level(0);
        LOG::logger().open("tlink-log\\tlink.log");
    }
    void TearDown() override {
        dev_.reset();
        LOG::logger().close();
        LOG::logger().set_level(-1);
        unsetenv("QV_SYSTEM_DIR");
    }

    // Plugs a box in and opens it as the search would.
    int open_box(uint8_t firmware = 0x31, int mode = 0, int slot = -1) {
        linebox_sim::BoxConfig cfg;
        cfg.firmware = firmware;
        slot = sim_.add_box(cfg, slot);
        reopen(slot, mode);
        return slot;
    }
    void reopen(int slot, int mode) {
        qv::hid::SocketBus bus(simdir_.path());
        int err = 0;
        std::string path = simdir_ / ("hid" + std::to_string(slot) + ".sock");
        auto conn = bus.open(path, &err);
        ASSERT_NE(conn, nullptr) << err;
        if (!dev_) dev_ = std::make_unique<TestDevice>();
        dev_->set_work_mode(mode);
        ASSERT_TRUE(dev_->hid_open(path.c_str(), std::move(conn), slot));
    }
    std::string log_text() { return qv::gbk_to_utf8(slurp(LOG::logger().file_path())); }
    std::string ini_path() { return sysdir_ / "harlo_tlink.ini"; }

    TempDir simdir_, sysdir_, logdir_;
    linebox_sim::SimServer sim_{simdir_.path()};
    std::unique_ptr<TestDevice> dev_;
};

}  // namespace lbtest
