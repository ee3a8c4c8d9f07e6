#pragma once
// A line box on the in-process simulator with its audio function, a device opened on it as
// the manager would, and a thread-safe record of the events the device fires.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "harlo_tlink.h"
#include "lb_test_util.hpp"
#include "linebox/core/logger_file.hpp"
#include "linebox/device/tlink_device.hpp"
#include "linebox_sim/audio_endpoints.hpp"
#include "linebox_sim/server.hpp"
#include "qv/audio/socket_port.hpp"
#include "qv/hid.hpp"

namespace lbtest {

struct Ev {
    int32_t handle = 0, code = 0;
    intptr_t p1 = 0, p2 = 0;
    std::string s1, s2, s3;  // event 21's texts (copied during the call)
    bool null2 = false, null3 = false;
};

class EventLog {
public:
    void add(int32_t handle, int32_t code, intptr_t p1, intptr_t p2, intptr_t p3) {
        Ev e;
        e.handle = handle, e.code = code, e.p1 = p1, e.p2 = p2;
        if (code == TLINK_EVENT_CALLER_ID) {
            if (p1) e.s1 = reinterpret_cast<const char*>(p1);
            if (p2) e.s2 = reinterpret_cast<const char*>(p2);
            if (p3) e.s3 = reinterpret_cast<const char*>(p3);
            e.null2 = p2 == 0, e.null3 = p3 == 0;
        }
        std::lock_guard<std::mutex> g(m_);
        evs_.push_back(e);
        cv_.notify_all();
    }
    std::vector<Ev> all() {
        std::lock_guard<std::mutex> g(m_);
        return evs_;
    }
    std::vector<int> codes(bool with_alarms = false) {
        std::vector<int> out;
        for (auto& e : all())
            if (with_alarms || (e.code != TLINK_EVENT_ALARM && e.code != TLINK_EVENT_LINE_VOLTAGE)) out.push_back(e.code);
        return out;
    }
    int count(int code) {
        int n = 0;
        for (auto& e : all()) n += e.code == code;
        return n;
    }
    // Real-time limit: the events arrive on the device's threads.
    bool wait_count(int code, int n, int ms = 5000) {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] {
            int k = 0;
            for (auto& e : evs_) k += e.code == code;
            return k >= n;
        });
    }
    void clear() {
        std::lock_guard<std::mutex> g(m_);
        evs_.clear();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Ev> evs_;
};

class RecDevice : public tlink::TLinkDevice {
public:
    RecDevice(EventLog& log, qv::audio::Port* port) : TLinkDevice(tlink::CaptureKind::endpoint, port), log_(log) {}
    ~RecDevice() override { tlink_close(); }
    void fire_event(int32_t code, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t) override {
        if (throw_on == code) throw std::runtime_error("callback");
        log_.add(handle(), code, p1, p2, p3);
    }
    int throw_on = -100;

private:
    EventLog& log_;
};

// The tool object library as the build made it.
inline create_harlo_tkit_fn real_tool_factory() {
    static void* h = dlopen(QV_OUT_DIR "/harlo_tkit.so", RTLD_NOW | RTLD_LOCAL);
    return h ? reinterpret_cast<create_harlo_tkit_fn>(dlsym(h, "create_harlo_tkit")) : nullptr;
}

// The box's own second is 20 ms of real time at these tests' scale, less than a loaded
// machine may take to answer: the rig gives answers seconds (set before any thread reads it).
constexpr int kAnswerMs = 100000;

class Rig {
public:
    explicit Rig(bool with_audio = true, create_harlo_tkit_fn tool = nullptr) {
        tlink::timing().io_ms = kAnswerMs;
        setenv("QV_SYSTEM_DIR", sysdir.path().c_str(), 1);
        tlink::set_exception_trace_path(logdir / "trace.seh");
        LOG::logger().set_base_dir(logdir.path());
        LOG::logger().set_level(0);
        LOG::logger().open("tlink-log\\tlink.log");
        tlink::set_tool_factory(tool);
        audio = std::make_unique<linebox_sim::AudioEndpoints>(sim);
        with_audio_ = with_audio;
        port = qv::audio::make_socket_port(simdir.path());
    }
    ~Rig() {
        dev.reset();
        port.reset();
        audio.reset();
        tlink::reset_tool_factory();
        LOG::logger().close();
        LOG::logger().set_level(-1);
    }

    // Plugs a box in and opens it in the slot the test names (its handle).
    void open(int mode = 0, uint8_t firmware = 0x31, int slot = 0) {
        linebox_sim::BoxConfig cfg;
        cfg.firmware = firmware;
        slot_ = sim.add_box(cfg, slot);
        if (with_audio_) audio->add(slot_);
        qv::hid::SocketBus bus(simdir.path());
        int err = 0;
        path = simdir / ("hid" + std::to_string(slot_) + ".sock");
        auto conn = bus.open(path, &err);
        ASSERT_NE(conn, nullptr) << err;
        if (!dev) dev = std::make_unique<RecDevice>(events, port.get());
        dev->tlink_open(path.c_str(), std::move(conn), slot_, mode);
    }

    // Line reports and ticks, each tick with its 100 ms of line audio; returns once the
    // device has taken them.
    void line(uint8_t code) {
        sim.line(slot_, code);
        sim.wait_consumed(slot_);
    }
    void ticks(int n) {
        if (with_audio_) {
            audio->tick(slot_, n);
        } else {
            sim.tick(slot_, n);
        }
        sim.wait_consumed(slot_);
    }
    void burst(int on_ticks, int off_ticks) {
        line(linebox_sim::kLineRinging);
        ticks(on_ticks);
        line(linebox_sim::kLineReset);
        ticks(off_ticks);
    }
    // The line commands the box took (20 active, 21 idle), in order.
    std::vector<int> line_commands() {
        std::vector<int> out;
        for (auto& r : sim.box(slot_).outputs())
            if (r[1] == 0x14 || r[1] == 0x15) out.push_back(r[1] - 0);
        return out;
    }
    std::vector<int> commands(uint8_t cmd) {
        std::vector<int> out;
        for (auto& r : sim.box(slot_).outputs())
            if (r[1] == cmd) out.push_back(r[2]);
        return out;
    }
    int slot() const { return slot_; }

    TempDir simdir, sysdir, logdir, work;
    linebox_sim::SimServer sim{simdir.path()};
    std::unique_ptr<linebox_sim::AudioEndpoints> audio;
    std::unique_ptr<qv::audio::Port> port;
    EventLog events;
    std::unique_ptr<RecDevice> dev;
    std::string path;

private:
    bool with_audio_ = true;
    int slot_ = 0;
};

}  // namespace lbtest
