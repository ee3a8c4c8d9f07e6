// The device manager over the simulated bus: boxes found by the search thread, eight slots,
// the per-box check order, suspend and resume, close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "linebox/device/tlink_manager.hpp"
#include "tlink_rig.hpp"

namespace {

lbtest::EventLog* g_log = nullptr;
tlink::TLinkManager* g_mgr = nullptr;
std::atomic<int32_t> g_state_at_plug_in{-100};

int32_t record(TLINK_HANDLE h, int32_t code, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t) {
    // Inside the callback of the opening thread the box is found already.
    if (code == TLINK_EVENT_PLUG_IN && g_mgr) g_state_at_plug_in = g_mgr->get_line_state(h);
    if (g_log) g_log->add(h, code, p1, p2, p3);
    return 0;
}

struct ManagerRig : lbtest::Rig {
    explicit ManagerRig(bool audio = false) : Rig(audio) {
        g_log = &events;
        tlink::manager_timing() = tlink::ManagerTiming{};
        tlink::timing() = tlink::Timing{};
        tlink::timing().io_ms = lbtest::kAnswerMs;
    }
    ~ManagerRig() {
        if (mgr) mgr->close();
        g_mgr = nullptr;
        mgr.reset();
        g_log = nullptr;
    }
    void start(int mode = 0, TLINK_EVENT_CALLBACK cb = record) {
        mgr = std::make_unique<tlink::TLinkManager>(tlink::CaptureKind::endpoint,
                                                    std::make_shared<qv::hid::SocketBus>(simdir.path()), port.get());
        mgr->set_work_mode(mode);
        g_mgr = mgr.get();
        mgr->open(cb);
    }
    std::vector<int> handles_of(int code) {
        std::vector<int> out;
        for (auto& e : events.all())
            if (e.code == code) out.push_back(e.handle);
        std::sort(out.begin(), out.end());
        return out;
    }
    // The simulator sees a connection end a little after the host closed it.
    bool disconnected(int slot) {
        for (int i = 0; i < 1000 && sim.connections(slot) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return sim.connections(slot) == 0;
    }
    // A box is found under its handle once its open has finished.
    int32_t state_when_open(int32_t h) {
        int32_t s = mgr->get_line_state(h);
        for (int i = 0; i < 1000 && s == TLINK_ERR_NO_DEVICE; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            s = mgr->get_line_state(h);
        }
        return s;
    }
    std::unique_ptr<tlink::TLinkManager> mgr;
};

}  // namespace

TEST(TLinkManager, FoundBoxOpensWithItsIndexAsHandle) {
    ManagerRig r;
    r.start();
    // Not found yet: the box appears only now, so a busy machine cannot let a pass in first.
    EXPECT_EQ(r.mgr->get_line_state(5), TLINK_ERR_NO_DEVICE);
    r.sim.add_box({}, 5);
    ASSERT_TRUE(r.events.wait_count(TLINK_EVENT_PLUG_IN, 1));
    EXPECT_EQ(r.handles_of(TLINK_EVENT_PLUG_IN), std::vector<int>{5});
    EXPECT_EQ(g_state_at_plug_in.load(), TLINK_LINE_RESET);
    EXPECT_EQ(r.state_when_open(5), TLINK_LINE_RESET);
    // Passes go on; the box open in its slot is not opened again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(r.events.count(TLINK_EVENT_PLUG_IN), 1);
    EXPECT_EQ(r.sim.connections(5), 1);
}

// The plug-in event comes once the box answers calls on its handle from every thread, so
// that a caller told of the box can use it at once; the idle line follows it.
TEST(TLinkManager, PlugInEventComesOnceTheBoxAnswersOnItsHandle) {
    static std::atomic<int32_t> other_thread_state{-100};
    ManagerRig r;
    r.sim.add_box({}, 3);
    r.start(0, [](TLINK_HANDLE h, int32_t code, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) -> int32_t {
        if (code == TLINK_EVENT_PLUG_IN && g_mgr) {
            std::thread other([h] { other_thread_state = g_mgr->get_line_state(h); });
            other.join();
        }
        return record(h, code, p1, p2, p3, p4);
    });
    ASSERT_TRUE(r.events.wait_count(TLINK_EVENT_LINE_IDLE, 1));
    EXPECT_EQ(other_thread_state.load(), TLINK_LINE_RESET);
    EXPECT_EQ(r.events.codes(), (std::vector<int>{TLINK_EVENT_PLUG_IN, TLINK_EVENT_LINE_IDLE}));
    EXPECT_EQ(r.handles_of(TLINK_EVENT_PLUG_IN), std::vector<int>{3});
}

TEST(TLinkManager, NinthBoxWaitsForAFreeSlot) {
    ManagerRig r;
    for (int i = 0; i < 9; ++i) r.sim.add_box({}, i);
    r.start(2);
    ASSERT_TRUE(r.events.wait_count(TLINK_EVENT_PLUG_IN, 8));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(r.events.count(TLINK_EVENT_PLUG_IN), 8);
    EXPECT_EQ(r.handles_of(TLINK_EVENT_PLUG_IN), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(r.mgr->get_line_state(8), TLINK_ERR_NO_DEVICE);
    r.sim.unplug(2);
    r.mgr->device(2).tlink_close();  // a slot comes free (no read thread watches in mode 2)
    ASSERT_TRUE(r.events.wait_count(TLINK_EVENT_PLUG_IN, 9));
    EXPECT_EQ(r.state_when_open(8), TLINK_LINE_RESET);
}

TEST(TLinkManager, CheckOrder) {
    ManagerRig r;
    r.sim.add_box({}, 0);
    struct Row {
        int mode;
        std::function<int32_t(tlink::TLinkManager&)> call;
        int32_t want;
        const char* what;
    };
    const std::vector<Row> rows = {
        {0, [](auto& m) { return m.get_line_state(-1); }, TLINK_ERR_HANDLE, "handle -1, mode 0"},
        {2, [](auto& m) { return m.get_hang_threshold(-1); }, TLINK_ERR_HANDLE, "handle -1 before the mode check"},
        {0, [](auto& m) { return m.get_hang_threshold(6); }, TLINK_ERR_WORK_MODE, "mode before lookup"},
        {2, [](auto& m) { return m.get_hang_threshold(6); }, TLINK_ERR_NO_DEVICE, "mode 2, unknown handle"},
        {2, [](auto& m) { return m.record_file(6, "x.wav", 0); }, TLINK_ERR_WORK_MODE, "no recording in mode 2"},
        {1, [](auto& m) { return m.record_stream(6, 0); }, TLINK_ERR_NO_DEVICE, "stream recording outside mode 2"},
        {0, [](auto& m) { return m.read_eeprom(6, 0, nullptr, 4); }, TLINK_ERR_WORK_MODE, "plain EEPROM read is mode 2"},
        {0, [](auto& m) { return m.set_work_mode(3); }, TLINK_ERR_WORK_MODE, "work mode 3"},
        {0, [](auto& m) { return m.check_coder(38); }, TLINK_ERR_CODER, "coder 38"},
        {0, [](auto& m) { return m.check_coder(20); }, TLINK_OK, "coder 20"},
    };
    r.start();
    for (const auto& row : rows) {
        r.mgr->set_work_mode(row.mode);
        EXPECT_EQ(row.call(*r.mgr), row.want) << row.what;
        EXPECT_EQ(r.mgr->get_work_mode(), row.mode) << row.what;
    }
    ASSERT_TRUE(r.events.wait_count(TLINK_EVENT_PLUG_IN, 1));
    r.mgr->set_work_mode(0);
    EXPECT_EQ(r.mgr->set_work_mode(3), TLINK_ERR_WORK_MODE);
    EXPECT_EQ(r.mgr->device(0).get_work_mode(), 0);
}

// Of the six recording coders the check names four; every other number is refused.
TEST(TLinkManager, CheckCoderNamesFourOfTheSixCoders) {
    ManagerRig r;
    r.start();
    std::vector<int> ok;
    for (int c = -300; c <= 300; ++c)
        if (r.mgr->check_coder(c) == TLINK_OK) ok.push_back(c);
        else EXPECT_EQ(r.mgr->check_coder(c), TLINK_ERR_CODER) << c;
    EXPECT_EQ(ok, (std::vector<int>{0, 1, 20, 100}));
}

TEST(TLinkManager, SuspendClosesOnceWithoutPlugOutAndResumeReopens) {
    ManagerRig r;
    r.sim.add_box({}, 0);
    r.sim.add_box({}, 1);
    r.start();
    ASSERT_TRUE(r.events.wait_count(TLINK_EVENT_PLUG_IN, 2));
    r.mgr->on_power_broadcast(tlink::kPowerSuspend);
    r.mgr->on_power_broadcast(tlink::kPowerSuspend);
    EXPECT_EQ(r.mgr->get_line_state(0), TLINK_ERR_NO_DEVICE);
    EXPECT_TRUE(r.disconnected(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // passes find nothing to do
    EXPECT_EQ(r.events.count(TLINK_EVENT_PLUG_IN), 2);
    EXPECT_EQ(r.events.count(TLINK_EVENT_PLUG_OUT), 0);
    r.mgr->on_power_broadcast(tlink::kPowerResume);
    ASSERT_TRUE(r.events.wait_count(TLINK_EVENT_PLUG_IN, 4));
    EXPECT_EQ(r.state_when_open(1), TLINK_LINE_RESET);
}

TEST(TLinkManager, EventsWithoutCallbackOrAfterCloseAreDropped) {
    {
        ManagerRig r;
        r.sim.add_box({}, 0);
        r.start(0, nullptr);
        for (int i = 0; i < 2000 && r.mgr->get_line_state(0) != TLINK_LINE_RESET; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(r.mgr->get_line_state(0), TLINK_LINE_RESET);
        EXPECT_TRUE(r.events.all().empty());
    }
    {
        ManagerRig r;
        r.sim.add_box({}, 0);
        r.start();
        ASSERT_TRUE(r.events.wait_count(TLINK_EVENT_PLUG_IN, 1));
        r.mgr->close();
        EXPECT_FALSE(r.mgr->searching());
        const size_t n = r.events.all().size();
        r.mgr->fire_event(0, TLINK_EVENT_LINE_RINGING, 0, 0, 0, 0);
        EXPECT_EQ(r.events.all().size(), n);
        EXPECT_TRUE(r.disconnected(0));
    }
}

TEST(TLinkManager, CloseIsBoundedWhenTheBoxStopsAnswering) {
    ManagerRig r;
    // Set before any thread reads it: no transfer ends by its own time limit while the test runs.
    tlink::timing().io_ms = 1'000'000'000;
    r.sim.add_box({}, 0);
    r.start();
    ASSERT_TRUE(r.events.wait_count(TLINK_EVENT_PLUG_IN, 1));
    // A pass now opens a box that never answers: its first write waits in the dialogue.
    r.sim.add_box({}, 1);
    r.sim.box(1).stall_writes(true);
    r.sim.box(1).drop_answers(true);
    for (int i = 0; i < 2000 && r.sim.connections(1) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(r.sim.connections(1), 1);
    // Close cuts the stalled write short; only pulling the box out would end it otherwise.
    std::promise<void> closed;
    auto done = closed.get_future();
    std::thread closer([&] {
        r.mgr->close();
        closed.set_value();
    });
    const bool returned = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!returned) r.sim.unplug(1);
    closer.join();
    EXPECT_TRUE(returned) << "close waited for the stalled box";
    EXPECT_FALSE(r.mgr->searching());
}

// The power notices reach the manager through the source it starts at open and stops at close.
TEST(TLinkManager, PowerSourceDrivesSuspendAndResume) {
    struct Source : tlink::IPowerSource {
        std::mutex m;
        std::function<void(int)> notify;
        int stops = 0;
        void start(std::function<void(int)> f) override {
            std::lock_guard<std::mutex> g(m);
            notify = std::move(f);
        }
        void stop() override {
            std::lock_guard<std::mutex> g(m);
            notify = nullptr;
            ++stops;
        }
        void send(int e) {
            std::function<void(int)> f;
            {
                std::lock_guard<std::mutex> g(m);
                f = notify;
            }
            if (f) f(e);
        }
    };
    auto source = std::make_shared<Source>();
    tlink::set_power_source(source);
    {
        ManagerRig r;
        r.sim.add_box({}, 0);
        r.start();
        ASSERT_TRUE(r.events.wait_count(TLINK_EVENT_PLUG_IN, 1));
        source->send(tlink::kPowerSuspend);
        EXPECT_EQ(r.mgr->get_line_state(0), TLINK_ERR_NO_DEVICE);
        source->send(tlink::kPowerResume);
        ASSERT_TRUE(r.events.wait_count(TLINK_EVENT_PLUG_IN, 2));
        EXPECT_EQ(r.events.count(TLINK_EVENT_PLUG_OUT), 0);
        r.mgr->close();
        EXPECT_EQ(source->stops, 1);
    }
    tlink::set_power_source(nullptr);
}
