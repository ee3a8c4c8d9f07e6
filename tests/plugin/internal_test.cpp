// The plug-in's code linked into the test, driven by the page host through the same entry
// points, so that a test can also reach the scripting object behind the page's view.
#include <gtest/gtest.h>

#include <chrono>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "fixture.hpp"
#include "linked_module.hpp"
#include "pagehost/pagehost.hpp"
#include "plugin/qelvantoplugin.hpp"
#include "qv/paths.hpp"

extern "C" {
int32_t DllCanUnloadNow();
}

namespace qelvanto {
// This build of the plug-in starts the recorder in place of the browser.
const char* browser_program() { return QV_TEST_BROWSER; }
}  // namespace qelvanto

using pagehost::Host;
using pagehost::Value;
using qelvanto::qelvantopluginAPI;

namespace {

class InternalTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(host.load_with(plugintest::linked, &err)) << err;
        ASSERT_TRUE(host.embed());
    }
    // The scripting object behind the page's object (OpenTLink designates it).
    qelvantopluginAPI* api() {
        Value r;
        EXPECT_TRUE(host.call("OpenTLink", {}, &r));
        return qelvanto::current_api_for_test();
    }
    void pump_until(size_t events, long ms = 5000) {
        for (long waited = 0; host.events().size() < events && waited < ms; ++waited) host.pump(1);
    }
    void expect_balanced() {
        host.unload();
        EXPECT_EQ(host.live_allocations(), 0);
        EXPECT_EQ(host.live_objects(), 0);
        EXPECT_TRUE(host.thread_violations().empty());
    }
    plugintest::ProgramFolder folder;
    Host host;
};

TEST_F(InternalTest, WindowHandoffFollowsTheFirstRequest) {
    // Window first, then the page's first request: the handle is handed over.
    ASSERT_EQ(host.set_window(0x3c00007), NPERR_NO_ERROR);
    ASSERT_NE(host.scriptable(), nullptr);
    qelvantopluginAPI* a = api();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->window_handle(), 0x3c00007u);
    // Detached: the object keeps the handle it had; a new window is not handed over.
    ASSERT_EQ(host.clear_window(), NPERR_NO_ERROR);
    EXPECT_EQ(a->window_handle(), 0x3c00007u);
    ASSERT_EQ(host.set_window(0x3c00009), NPERR_NO_ERROR);
    EXPECT_EQ(a->window_handle(), 0x3c00007u);
    expect_balanced();
}

TEST_F(InternalTest, WindowAttachedAfterTheRequestIsNeverHandedOver) {
    qelvantopluginAPI* a = api();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(host.set_window(0x3c00011), NPERR_NO_ERROR);
    EXPECT_EQ(a->window_handle(), 0u);
    ASSERT_EQ(host.set_window(0x3c00011, 300, 40), NPERR_NO_ERROR);  // a resize
    ASSERT_EQ(host.clear_window(), NPERR_NO_ERROR);
    EXPECT_EQ(a->window_handle(), 0u);
    expect_balanced();
}

TEST(PluginObject, EventDispatchTable) {
    qelvanto::qelvantoplugin plugin;
    fb::PluginWindow window(0x77);
    fb::EventSource not_a_window;
    struct Case {
        fb::EventType type;
        bool with_window;
        bool not_window;
    } cases[] = {
        {fb::EventType::MouseDown, false, false}, {fb::EventType::MouseUp, false, false},
        {fb::EventType::MouseMove, false, false}, {fb::EventType::Attached, false, false},
        {fb::EventType::Detached, true, false},   {fb::EventType::Other, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        fb::PluginEvent ev;
        ev.type = c.type;
        EXPECT_EQ(plugin.dispatch(ev, &window), c.with_window);
        EXPECT_EQ(plugin.dispatch(ev, &not_a_window), c.not_window);  // the bad cast stays inside
        EXPECT_EQ(plugin.dispatch(ev, nullptr), false);
    }
    EXPECT_FALSE(plugin.isWindowless());
}

TEST_F(InternalTest, EventsFromAWorkerReachThePageOnItsThreadInOrder) {
    qelvantopluginAPI* a = api();
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(host.on("onmessagealert"));
    ASSERT_TRUE(host.listen("onphonecallalert", "phonecallalert"));
    std::thread worker([a] {
        for (int i = 0; i < 40; ++i) a->FireTextEvent("onmessagealert", std::to_string(i % 6));
        a->FireTextEvent("onphonecallalert", "13800138000");
        a->FireTextEvent("oninputpassword", "#");  // nobody listens
    });
    worker.join();
    EXPECT_TRUE(host.events().empty());  // nothing runs inside the firing thread
    pump_until(41);
    host.pump(5);
    auto events = host.events();
    ASSERT_EQ(events.size(), 41u);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(events[i].event, "onmessagealert");
        ASSERT_EQ(events[i].args.size(), 1u);
        EXPECT_EQ(events[i].args[0].s, std::to_string(i % 6));
        EXPECT_TRUE(events[i].on_main_thread);
    }
    EXPECT_EQ(events[40].event, "onphonecallalert");
    EXPECT_EQ(events[40].args[0].s, "13800138000");
    expect_balanced();
}

TEST_F(InternalTest, EventQueuedBeforeDestroyIsDropped) {
    qelvantopluginAPI* a = api();
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(host.on("onreadcompleted"));
    std::thread worker([a] { a->FireTextEvent("onreadcompleted", "late"); });
    worker.join();
    ASSERT_EQ(host.queued_calls(), 1u);
    ASSERT_EQ(host.destroy(), NPERR_NO_ERROR);
    EXPECT_EQ(qelvanto::current_api_for_test(), nullptr);  // never a destroyed object
    host.pump(2);
    EXPECT_TRUE(host.events().empty());
    expect_balanced();
}

TEST_F(InternalTest, DestructionStopsAndJoinsItsWorkers) {
    qelvantopluginAPI* a = api();
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(host.on("onmessagealert"));
    std::atomic<bool> started{false};
    a->start_worker([a, &started](std::stop_token st) {
        started = true;
        while (!st.stop_requested()) {
            a->FireTextEvent("onmessagealert", "1");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        a->FireTextEvent("onmessagealert", "2");  // on its way out: still a live object
    });
    while (!started) std::this_thread::yield();
    pump_until(1);
    host.destroy();  // returns only once the worker is gone
    host.pump(2);
    expect_balanced();
}

TEST_F(InternalTest, WorkersStopBeforeThePageObjectIsInvalidated) {
    qelvantopluginAPI* a = api();
    ASSERT_NE(a, nullptr);
    std::atomic<bool> started{false}, saw_invalid{false};
    a->start_worker([a, &started, &saw_invalid](std::stop_token st) {
        started = true;
        while (!st.stop_requested()) {
            if (!a->valid()) saw_invalid = true;  // a race with the browser's thread otherwise
            std::this_thread::yield();
        }
    });
    while (!started) std::this_thread::yield();
    ASSERT_EQ(host.destroy(), NPERR_NO_ERROR);
    EXPECT_FALSE(saw_invalid);
    expect_balanced();
}

TEST_F(InternalTest, TextEventsAreCutAtTheirLimitOnACharacterBoundary) {
    qelvantopluginAPI* a = api();
    ASSERT_NE(a, nullptr);
    for (const char* e : {"onreadidcardcompleted", "oncomsumecompleted"}) ASSERT_TRUE(host.on(e));
    const std::string two = "\xC3\xA9";  // one character, two bytes
    struct Case {
        bool pos;
        std::string text;
        size_t carried;
    } cases[] = {
        {false, std::string(77823, 'a'), 77823},
        {false, std::string(77824, 'a'), 77823},
        {false, std::string(77822, 'a') + two, 77824 - 2},  // the character would straddle the limit
        {false, std::string(77821, 'a') + two, 77823},
        {true, std::string(499, 'b'), 499},
        {true, std::string(500, 'b'), 499},
        {true, std::string(498, 'b') + two, 498},
        {true, std::string(1 << 20, 'b'), 499},
    };
    for (const auto& c : cases) {
        if (c.pos)
            qelvanto::PosCompletion(a, c.text);
        else
            qelvanto::IdCardCompletion(a, c.text);
    }
    qelvanto::PosCompletion(nullptr, "nobody");
    qelvanto::VisualCardReadCompletion(nullptr, "nobody");
    pump_until(std::size(cases));
    auto events = host.events();
    ASSERT_EQ(events.size(), std::size(cases));
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].event, cases[i].pos ? "oncomsumecompleted" : "onreadidcardcompleted");
        EXPECT_EQ(events[i].args[0].s, cases[i].text.substr(0, cases[i].carried));
    }
    expect_balanced();
}

TEST(PluginText, LimitsCountCharactersAsTheFieldsDid) {
    const std::string han = "\xE4\xB8\xAD";  // one UTF-16 unit, three bytes
    std::string u259;
    for (int i = 0; i < 259; ++i) u259 += han;
    struct Case {
        std::string text;
        size_t max;
        bool fits;
    } cases[] = {
        {std::string(259, 'a'), 259, true}, {std::string(260, 'a'), 259, false},
        {u259, 259, true},                  {u259 + "a", 259, false},
        {"", 0, true},                      {std::string(999, 'u'), 999, true},
        {std::string(1000, 'u'), 999, false},
    };
    for (const auto& c : cases) EXPECT_EQ(qelvanto::fits_units(c.text, c.max), c.fits) << c.text.size();
    EXPECT_EQ(qelvanto::cut_utf8("ab" + han, 4), "ab");
    EXPECT_EQ(qelvanto::cut_utf8("ab" + han, 5), "ab" + han);
}

TEST_F(InternalTest, TheLineBoxObjectIsTheLastToOpenItThenTheOneBefore) {
    qelvantopluginAPI* a = api();
    ASSERT_TRUE(host.embed());
    qelvantopluginAPI* b = api();
    ASSERT_NE(b, a);
    EXPECT_EQ(qelvanto::current_api_for_test(), b);
    host.destroy();
    EXPECT_EQ(qelvanto::current_api_for_test(), a);  // the page still there hears the box
    ASSERT_TRUE(host.select(0));
    Value r;
    ASSERT_TRUE(host.get("GetVersion", &r));
    EXPECT_EQ(r.s, "1.4.0");
    EXPECT_EQ(api(), a);
    expect_balanced();
}

TEST(PluginCurrentApi, FollowsTheLastCallAndNeverOutlivesItsObject) {
    auto a = std::make_shared<qelvantopluginAPI>(nullptr);
    auto b = std::make_shared<qelvantopluginAPI>(nullptr);
    a->Invoke("OpenTLink", {});
    EXPECT_EQ(qelvanto::current_api_for_test(), a.get());
    b->Invoke("ClientSetting", {});
    EXPECT_EQ(qelvanto::current_api_for_test(), b.get());
    a.reset();  // not the designated one: nothing changes
    EXPECT_EQ(qelvanto::current_api_for_test(), b.get());
    b.reset();
    EXPECT_EQ(qelvanto::current_api_for_test(), nullptr);
    EXPECT_FALSE(qelvanto::with_current_api([](qelvantopluginAPI&) { FAIL(); }));
}

bool wait_for_file(const std::string& path) {
    for (int i = 0; i < 10000; ++i) {
        if (qv::file_exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST_F(InternalTest, OpenIExploreStartsTheProgramWithOpenAndTheAddress) {
    struct Case {
        std::string url;
        std::vector<std::string> argv;
    } cases[] = {
        {"", {"open"}},
        {"http://shop.invalid/a b?x=1&y=\"2\"", {"open", "http://shop.invalid/a b?x=1&y=\"2\""}},
        {"; rm -rf /", {"open", "; rm -rf /"}},  // one argument, never a command
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::string log = folder.root + "/argv" + std::to_string(n++);
        ::setenv("QV_ARGV_LOG", log.c_str(), 1);
        Value r;
        ASSERT_TRUE(host.call("OpenIExplore", {Value::str(c.url)}, &r));
        ASSERT_TRUE(wait_for_file(log));
        EXPECT_EQ(plugintest::read_lines(log), c.argv);
    }
    expect_balanced();
}

TEST_F(InternalTest, OpenIExploreRefusesAnAddressThatTheProgramWouldTakeForAnOption) {
    const std::vector<std::string> refused = {"-", "--incognito", "--renderer-cmd-prefix=touch /tmp/x", "-h"};
    std::vector<std::string> logs;
    for (const auto& url : refused) {
        logs.push_back(folder.root + "/refused" + std::to_string(logs.size()));
        ::setenv("QV_ARGV_LOG", logs.back().c_str(), 1);
        Value r;
        ASSERT_TRUE(host.call("OpenIExplore", {Value::str(url)}, &r));
    }
    // An address with a dash further on is an address like any other.
    const std::string ok = folder.root + "/accepted";
    ::setenv("QV_ARGV_LOG", ok.c_str(), 1);
    Value r;
    ASSERT_TRUE(host.call("OpenIExplore", {Value::str("http://shop.invalid/-x")}, &r));
    ASSERT_TRUE(wait_for_file(ok));
    EXPECT_EQ(plugintest::read_lines(ok), (std::vector<std::string>{"open", "http://shop.invalid/-x"}));
    // Every program started has ended: none of the refused ones wrote its arguments.
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    for (const auto& log : logs) EXPECT_FALSE(qv::file_exists(log)) << log;
    expect_balanced();
}

TEST_F(InternalTest, LiveInstanceCountIsReadSafelyFromAnotherThread) {
    // DllCanUnloadNow may be asked on any thread while pages come and go.
    std::atomic<bool> done{false};
    std::thread asker([&] {
        while (!done) (void)DllCanUnloadNow();
    });
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(host.embed());
        ASSERT_EQ(host.destroy(), NPERR_NO_ERROR);
    }
    done = true;
    asker.join();
    EXPECT_EQ(fb::live_instances(), 1);  // the fixture's own page
    expect_balanced();
}

TEST_F(InternalTest, FolderAndSettingsPathAreThoseOfTheModule) {
    ASSERT_NE(api(), nullptr);
    std::string dir = qelvanto::GetModuleDirectory();
    EXPECT_EQ(dir, qv::exe_dir() + "/");
    EXPECT_EQ(qelvanto::ConfigPath(), dir + "Config.ini");
    EXPECT_EQ(qelvanto::keysym_for_vk(13), 0xff0du);
    EXPECT_EQ(qelvanto::keysym_for_vk('A'), static_cast<unsigned long>('a'));
    EXPECT_EQ(qelvanto::keysym_for_vk(0x7B), 0xffc9u);  // F12
    EXPECT_EQ(qelvanto::keysym_for_vk(0), 0u);
    EXPECT_EQ(qelvanto::keysym_for_vk(0xA0), 0u);
    expect_balanced();
}

}  // namespace
