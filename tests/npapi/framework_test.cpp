// The plug-in framework at the browser boundary, through the page host and a small plug-in.
#include <gtest/gtest.h>

#include <cstring>

#include "pagehost/pagehost.hpp"

using pagehost::Host;
using pagehost::Value;

namespace {

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(host.load(QV_TEST_MODULE, &err)) << err;
        ASSERT_TRUE(host.embed("application/x-qv-test"));
        ASSERT_NE(host.scriptable(), nullptr);
    }
    Value call(const std::string& name, std::vector<Value> args) {
        Value r;
        EXPECT_TRUE(host.call(name, args, &r)) << name;
        return r;
    }
    void expect_balanced() {
        host.unload();
        EXPECT_EQ(host.live_allocations(), 0);
        EXPECT_EQ(host.live_objects(), 0);
        EXPECT_TRUE(host.thread_violations().empty());
    }
    Host host;
};

TEST(FrameworkEntry, RefusesBadTablesAndUnknownInstances) {
    Host host;
    std::string err;
    ASSERT_TRUE(host.load(QV_TEST_MODULE, &err)) << err;
    using Init = NPError (*)(NPNetscapeFuncs*, NPPluginFuncs*);
    auto init = reinterpret_cast<Init>(host.symbol("NP_Initialize"));
    NPPluginFuncs pf{};
    EXPECT_EQ(init(nullptr, &pf), NPERR_INVALID_FUNCTABLE_ERROR);
    NPNetscapeFuncs short_table{};
    short_table.size = 40;
    EXPECT_EQ(init(&short_table, &pf), NPERR_INVALID_FUNCTABLE_ERROR);
    NPNetscapeFuncs newer{};
    newer.size = sizeof newer;
    newer.version = 1 << 8;  // a major version this plug-in does not know
    EXPECT_EQ(init(&newer, &pf), NPERR_INCOMPATIBLE_VERSION_ERROR);

    using Entry = NPError (*)(NPPluginFuncs*);
    auto entry = reinterpret_cast<Entry>(host.symbol("NP_GetEntryPoints"));
    NPPluginFuncs table{};
    ASSERT_EQ(entry(&table), NPERR_NO_ERROR);
    EXPECT_EQ(table.size, sizeof(NPPluginFuncs));
    EXPECT_NE(table.newp, nullptr);
    EXPECT_NE(table.getvalue, nullptr);
    NPP_t stranger{};
    EXPECT_EQ(table.destroy(&stranger, nullptr), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(table.setwindow(nullptr, nullptr), NPERR_INVALID_INSTANCE_ERROR);
    EXPECT_EQ(table.event(&stranger, nullptr), 0);
    NPObject* o = nullptr;
    EXPECT_NE(table.getvalue(&stranger, NPPVpluginScriptableNPObject, &o), NPERR_NO_ERROR);
    uint16_t stype = 0;
    EXPECT_EQ(table.newstream(&stranger, nullptr, nullptr, 0, &stype), NPERR_GENERIC_ERROR);
}

TEST_F(FrameworkTest, ScriptValuesConvertBothWays) {
    struct Case {
        std::vector<Value> args;
        std::string echoed;
    } cases[] = {
        {{Value::integer(800)}, "800"},
        {{Value::boolean(true), Value::boolean(false)}, "true|false"},
        {{Value::str("\xE4\xB8\xAD\xE6\x96\x87")}, "\xE4\xB8\xAD\xE6\x96\x87"},
        {{Value::str(std::string("a\0b", 3))}, std::string("a\0b", 3)},  // lengths, not terminators
        {{}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(call("echo", c.args).s, c.echoed);
    Value d;
    d.type = Value::Type::Double;
    d.d = 2.0;
    Value half;
    half.type = Value::Type::Double;
    half.d = 0.25;
    Value null;
    null.type = Value::Type::Null;
    EXPECT_EQ(call("echo", {d, half, null}).s, "2|0.25|");
    Value r;
    ASSERT_TRUE(host.get("half", &r));
    EXPECT_EQ(r.text(), "0.5");
    std::string ex;
    EXPECT_FALSE(host.call("echo", std::vector<Value>(4, Value::str("x")), &r, &ex));
    EXPECT_FALSE(ex.empty());
    EXPECT_FALSE(host.call("fail", {}, &r, &ex));
    EXPECT_EQ(ex, "it broke");
    // A string without characters but with a length reads as empty, never past its end.
    NPObject* o = host.scriptable();
    NPVariant odd;
    odd.type = NPVariantType_String;
    odd.value.stringValue.UTF8Characters = nullptr;
    odd.value.stringValue.UTF8Length = 4096;
    NPVariant out;
    out.type = NPVariantType_Void;
    ASSERT_TRUE(o->_class->invoke(o, host.identifier("echo"), &odd, 1, &out));
    EXPECT_EQ(out.type, NPVariantType_String);
    EXPECT_EQ(out.value.stringValue.UTF8Length, 0u);
    host.release_variant(&out);
    expect_balanced();
}

TEST_F(FrameworkTest, EventsAreQueuedAndReachEveryHandlerOnce) {
    ASSERT_TRUE(host.on("onping"));
    ASSERT_TRUE(host.listen("onping", "ping"));
    ASSERT_TRUE(host.listen("onping", "onping"));  // the same function again: still once
    // Firing inside a script call never runs page script inside that call.
    call("fireNow", {Value::str("onping"), Value::str("x")});
    EXPECT_TRUE(host.events().empty());
    host.pump(0);
    auto ev = host.events();
    ASSERT_EQ(ev.size(), 2u);  // the property handler and the listener
    EXPECT_EQ(ev[0].args[0].s, "x");
    // The short name of an event is the same event; an unknown event name is nothing.
    call("fireNow", {Value::str("ping"), Value::str("y")});
    call("fireNow", {Value::str("onnothing"), Value::str("z")});
    host.pump(0);
    EXPECT_EQ(host.events().size(), 2u);
    ASSERT_TRUE(host.off("onping"));
    call("fireNow", {Value::str("onping"), Value::str("w")});
    host.pump(0);
    EXPECT_EQ(host.events().size(), 3u);
    expect_balanced();
}

TEST_F(FrameworkTest, ThreadEventsArriveOnTheBrowserThreadInOrder) {
    ASSERT_TRUE(host.on("onpong"));
    call("fireFromThread", {Value::str("onpong"), Value::str("200")});
    for (int i = 0; i < 5000 && host.events().size() < 200; ++i) host.pump(1);
    auto ev = host.events();
    ASSERT_EQ(ev.size(), 200u);
    for (size_t i = 0; i < ev.size(); ++i) {
        EXPECT_EQ(ev[i].args[0].s, std::to_string(i));
        EXPECT_TRUE(ev[i].on_main_thread);
    }
    expect_balanced();
}

TEST_F(FrameworkTest, AfterDestroyTheObjectFailsSafelyAndEventsDrop) {
    ASSERT_TRUE(host.on("onping"));
    NPObject* kept = host.request_scriptable();  // the page still holds the object
    call("fireNow", {Value::str("onping"), Value::str("late")});
    ASSERT_EQ(host.destroy(), NPERR_NO_ERROR);
    host.pump(0);
    EXPECT_TRUE(host.events().empty());
    // Calls on the object that outlived its instance fail with an exception, not a crash.
    NPVariant r;
    r.type = NPVariantType_Void;
    EXPECT_FALSE(kept->_class->invoke(kept, host.identifier("echo"), nullptr, 0, &r));
    EXPECT_FALSE(kept->_class->hasMethod(kept, host.identifier("echo")));
    host.release(kept);
    expect_balanced();
}

TEST_F(FrameworkTest, TwoObjectsOnOnePageKeepTheirOwnEvents) {
    ASSERT_TRUE(host.on("onping"));
    ASSERT_TRUE(host.embed("application/x-qv-test"));
    ASSERT_EQ(host.instance(), 1u);
    ASSERT_TRUE(host.on("onping"));
    call("fireNow", {Value::str("onping"), Value::str("from b")});
    host.pump(0);
    ASSERT_TRUE(host.select(0));
    call("fireNow", {Value::str("onping"), Value::str("from a")});
    ASSERT_TRUE(host.select(1));
    call("fireNow", {Value::str("onping"), Value::str("b again")});
    host.destroy();  // b goes with an event still queued
    host.pump(0);
    auto ev = host.events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].instance, 1u);
    EXPECT_EQ(ev[0].args[0].s, "from b");
    EXPECT_EQ(ev[1].instance, 0u);
    EXPECT_EQ(ev[1].args[0].s, "from a");
    ASSERT_TRUE(host.select(0));
    EXPECT_EQ(call("echo", {Value::str("still here")}).s, "still here");
    expect_balanced();
}

TEST_F(FrameworkTest, WindowHandoffRaisesAttachedAndDetached) {
    ASSERT_EQ(host.set_window(7), NPERR_NO_ERROR);
    ASSERT_EQ(host.set_window(7, 200, 50), NPERR_NO_ERROR);  // same window: a resize only
    ASSERT_EQ(host.set_window(9), NPERR_NO_ERROR);           // another window
    EXPECT_EQ(host.handle_x_event(NP_X11_ButtonPress), 1);
    EXPECT_EQ(host.handle_x_event(NP_X11_ButtonRelease), 0);
    EXPECT_EQ(host.handle_x_event(NP_X11_MotionNotify), 0);
    EXPECT_EQ(host.handle_x_event(2), 0);  // a key press: not a plug-in event here
    ASSERT_EQ(host.clear_window(), NPERR_NO_ERROR);
    EXPECT_EQ(host.handle_x_event(NP_X11_ButtonPress), 0);  // no window, no event
    ASSERT_EQ(host.set_window(11), NPERR_NO_ERROR);
    Value log;
    ASSERT_TRUE(host.get("windowLog", &log));
    EXPECT_EQ(log.s, "A7 D7 A9 down up move D9 A11 ");
    expect_balanced();
}

}  // namespace
