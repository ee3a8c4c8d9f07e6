// The pane plug-in loaded the way a browser loads it (the page host), with a pane that records
// what it is asked: entry points, elements and their FIDs, the script methods, lifetimes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pagehost/pagehost.hpp"

namespace {

using pagehost::Host;
using pagehost::Value;
using Attrs = std::vector<std::pair<std::string, std::string>>;

// Loads the module whose panes log each request, and compares that log with what a page sees
// through GetCurURL and SetURL. The Pane fixture goes through the page host: show() embeds an
// element and gives it a window, cur() asks as a script would, and log() reads what reached the
// panes. The first test calls the exported functions directly to see their raw results. Pane
// numbers come from a counter inside the module, so tests that expect pane1 need a freshly loaded
// module.
const char* kMime = "application/webpane";

Value S(const std::string& s) { return Value::str(s); }

class Pane : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(host.load(QV_FAKE_MODULE, &err)) << err;
        host.set_mime(kMime);
        // Looked up after each load, because these addresses belong to the loaded module and must
        // not be called once it is unloaded.
        lines_ = reinterpret_cast<int (*)()>(host.symbol("webpane_fake_lines"));
        line_ = reinterpret_cast<const char* (*)(int)>(host.symbol("webpane_fake_line"));
        ASSERT_TRUE(lines_ && line_);
    }
    void TearDown() override {
        // Unloading comes first, so that whatever the plug-in still holds afterwards is counted as
        // a leak. The log can no longer be read from here on.
        host.unload();
        EXPECT_EQ(host.live_allocations(), 0) << "browser memory not given back";
        EXPECT_EQ(host.live_objects(), 0) << "objects not released";
        EXPECT_TRUE(host.thread_violations().empty());
    }
    // Embeds an element and gives it a window, as a page with the element shown.
    void show(const Attrs& attrs, uintptr_t window = 0x100) {
        ASSERT_TRUE(host.embed(kMime, attrs));
        ASSERT_EQ(host.set_window(window, 640, 480), NPERR_NO_ERROR);
    }
    std::vector<std::string> log() {
        std::vector<std::string> out;
        // Each line is copied into a string, since the pointer leads into the module's growing log
        // and a later entry may move it.
        for (int i = 0; i < lines_(); ++i) out.push_back(line_(i));
        return out;
    }
    // GetCurURL(fid) as the page calls it; "<false>" when the call fails.
    std::string cur(const std::string& fid) {
        Value v;
        if (!host.call("GetCurURL", {S(fid)}, &v)) return "<false>";
        // A result of another type is put in angle brackets, so it cannot pass for an address.
        return v.type == Value::Type::String ? v.s : "<" + v.text() + ">";
    }

    Host host;
    int (*lines_)() = nullptr;
    const char* (*line_)(int) = nullptr;
};

TEST(PaneEntryPoints, ResultsAsTheBrowserSeesThem) {
    void* lib = dlopen(QV_FAKE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(lib);
    auto get_entry = reinterpret_cast<NPError (*)(NPPluginFuncs*)>(dlsym(lib, "NP_GetEntryPoints"));
    auto init = reinterpret_cast<NPError (*)(NPNetscapeFuncs*, NPPluginFuncs*)>(dlsym(lib, "NP_Initialize"));
    auto shutdown = reinterpret_cast<NPError (*)()>(dlsym(lib, "NP_Shutdown"));
    auto mime = reinterpret_cast<const char* (*)()>(dlsym(lib, "NP_GetMIMEDescription"));
    auto value = reinterpret_cast<NPError (*)(void*, NPPVariable, void*)>(dlsym(lib, "NP_GetValue"));
    ASSERT_TRUE(get_entry && init && shutdown && mime && value);

    EXPECT_EQ(get_entry(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
    // A table of 59 bytes is refused; one of 60 is filled as far as it reaches, never beyond.
    NPPluginFuncs t;
    // The pattern makes any write past the stated size visible; with a zeroed table, a stray null
    // pointer would go unnoticed.
    std::memset(&t, 0xAB, sizeof t);
    t.size = 59;
    EXPECT_EQ(get_entry(&t), NPERR_INVALID_FUNCTABLE_ERROR);
    t.size = 60;
    EXPECT_EQ(get_entry(&t), NPERR_NO_ERROR);
    EXPECT_EQ(t.version, 0x0100);
    EXPECT_NE(reinterpret_cast<void*>(t.newp), nullptr);
    unsigned char untouched[sizeof(NPPluginFuncs)];
    std::memset(untouched, 0xAB, sizeof untouched);
    // Compares everything from byte 60 to the end of the struct with the pattern.
    EXPECT_EQ(std::memcmp(reinterpret_cast<unsigned char*>(&t) + 60, untouched, sizeof(NPPluginFuncs) - 60), 0)
        << "written past the table's size";

    NPPluginFuncs full{};
    full.size = sizeof full;
    EXPECT_EQ(get_entry(&full), NPERR_NO_ERROR);
    EXPECT_TRUE(full.newp && full.destroy && full.setwindow && full.getvalue && full.setvalue && full.write);
    EXPECT_EQ(full.event, nullptr);
    EXPECT_EQ(full.javaClass, nullptr);

    NPNetscapeFuncs browser{};
    browser.size = sizeof browser;
    NPPluginFuncs out{};
    out.size = sizeof out;
    EXPECT_EQ(init(nullptr, &out), NPERR_INVALID_FUNCTABLE_ERROR);
    // The high byte is the major version: 0x0200 is major 2 and is refused, while 0x011B is major
    // 1, minor 27, and is accepted.
    browser.version = 0x0200;
    EXPECT_EQ(init(&browser, &out), NPERR_INCOMPATIBLE_VERSION_ERROR);
    browser.version = 0x011B;
    EXPECT_EQ(init(&browser, &out), NPERR_NO_ERROR);
    EXPECT_NE(reinterpret_cast<void*>(out.newp), nullptr);

    // What a Linux browser reads before it loads anything.
    EXPECT_STREQ(mime(), "application/webpane:txt:FileOpenName");
    const char* text = nullptr;
    EXPECT_EQ(value(nullptr, NPPVpluginNameString, &text), NPERR_NO_ERROR);
    EXPECT_STREQ(text, "ProductName");
    EXPECT_EQ(value(nullptr, NPPVpluginDescriptionString, &text), NPERR_NO_ERROR);
    EXPECT_STREQ(text, "FileDescription");

    // Instance calls with no instance.
    NPObject* obj = reinterpret_cast<NPObject*>(0x1);
    EXPECT_EQ(out.getvalue(nullptr, NPPVpluginScriptableNPObject, &obj), NPERR_GENERIC_ERROR);
    EXPECT_EQ(out.setwindow(nullptr, nullptr), NPERR_GENERIC_ERROR);
    // Unlike its neighbours, destroy without an instance reports success.
    EXPECT_EQ(out.destroy(nullptr, nullptr), NPERR_NO_ERROR);
    EXPECT_EQ(out.newstream(nullptr, nullptr, nullptr, 0, nullptr), NPERR_GENERIC_ERROR);
    // Called before dlclose, while the code it runs is still mapped.
    EXPECT_EQ(shutdown(), NPERR_NO_ERROR);
    dlclose(lib);
}

TEST_F(Pane, ElementBecomesAPaneWhenItsWindowArrives) {
    ASSERT_TRUE(host.embed(kMime, {{"FID", "a"}, {"URL", "http://127.0.0.1/first"}}));
    EXPECT_EQ(cur("a"), "<false>") << "no pane before the window";
    NPBool xembed = 0;
    // Asked before the element has a window, so the answer cannot depend on a pane.
    EXPECT_EQ(host.plugin_funcs().getvalue(host.npp(), NPPVpluginNeedsXEmbed, &xembed), NPERR_NO_ERROR);
    EXPECT_EQ(xembed, 1);
    ASSERT_EQ(host.set_window(0x100, 640, 480), NPERR_NO_ERROR);
    auto l = log();
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l.front(), "pane1 create");
    // Navigate and parent are searched for anywhere in the log, so their order is left open. Only
    // create as the first entry and size as the last are fixed.
    EXPECT_NE(std::find(l.begin(), l.end(), "pane1 navigate http://127.0.0.1/first"), l.end());
    // The pane logs the window in decimal: 0x100 is 256, and 0x200 below is 512.
    EXPECT_NE(std::find(l.begin(), l.end(), "pane1 parent 256"), l.end());
    EXPECT_EQ(l.back(), "pane1 size 640x480") << "the pane fills the plug-in window";
    EXPECT_EQ(cur("a"), "http://127.0.0.1/first");

    // The same window again only resizes; another window gets a new pane.
    ASSERT_EQ(host.set_window(0x100, 800, 600), NPERR_NO_ERROR);
    EXPECT_EQ(log().back(), "pane1 size 800x600");
    ASSERT_EQ(host.set_window(0x200, 320, 200), NPERR_NO_ERROR);
    l = log();
    EXPECT_NE(std::find(l.begin(), l.end(), "pane1 destroy"), l.end());
    EXPECT_NE(std::find(l.begin(), l.end(), "pane2 parent 512"), l.end());
    // The new pane has to show the address again, although the pane that first loaded it was
    // destroyed.
    EXPECT_EQ(cur("a"), "http://127.0.0.1/first");
}

TEST_F(Pane, MethodNamesIgnoreCaseAndArgumentsAreChecked) {
    show({{"FID", "a"}, {"URL", "http://127.0.0.1/first"}});
    EXPECT_TRUE(host.has_method("getcururl"));
    EXPECT_TRUE(host.has_method("SETURL"));
    // Ignoring case does not mean matching a prefix: one letter more is another name.
    EXPECT_FALSE(host.has_method("GetCurURLs"));
    EXPECT_FALSE(host.has_property("GetCurURL"));
    Value v;
    EXPECT_TRUE(host.call("getcururl", {S("a")}, &v));
    EXPECT_EQ(v.s, "http://127.0.0.1/first");
    struct Case {
        const char* method;
        std::vector<Value> args;
    };
    // Wrong counts, wrong types, unknown FIDs and an unknown method; each must make the call fail
    // rather than return an empty result.
    const std::vector<Case> refused = {
        {"GetCurURL", {}},
        {"GetCurURL", {S("a"), S("a")}},
        {"GetCurURL", {Value::integer(5)}},
        {"GetCurURL", {S("nobody")}},
        {"GetCurURL", {S("A")}},  // FIDs are compared exactly
        {"SetURL", {S("a")}},
        {"SetURL", {S("a"), Value::integer(5)}},
        {"SetURL", {Value::integer(1), S("http://127.0.0.1/x")}},
        {"SetURL", {S("nobody"), S("http://127.0.0.1/x")}},
        {"Navigate", {S("a")}},
    };
    for (const auto& c : refused) EXPECT_FALSE(host.call(c.method, c.args, &v)) << c.method << " " << c.args.size();
    // Checked after the whole list, since a refused SetURL could report failure and still have
    // navigated.
    EXPECT_EQ(cur("a"), "http://127.0.0.1/first") << "a refused call changed nothing";
}

TEST_F(Pane, SetUrlThenGetCurUrlKeepsTheBytes) {
    show({{"FID", "a"}, {"URL", "http://127.0.0.1/first"}});
    // Holds raw UTF-8 of two and three bytes a character. The same bytes must reach the pane and
    // come back, with no percent-encoding added.
    const std::string url = "http://127.0.0.1/\xe4\xbc\x9a\xe5\x91\x98?n=\xc3\xa9&x=1";
    Value v;
    ASSERT_TRUE(host.call("SetURL", {S("a"), S(url)}, &v));
    // SetURL succeeds without a value, so a script learns the address only by asking for it.
    EXPECT_EQ(v.type, Value::Type::Void);
    EXPECT_EQ(cur("a"), url);
    EXPECT_EQ(log().back(), "pane1 navigate " + url);
}

TEST_F(Pane, FidsNameTheNewestFormAndOnlyLiveOnes) {
    show({{"FID", "x"}, {"URL", "http://127.0.0.1/old"}}, 0x100);
    show({{"fid", "x"}, {"URL", "http://127.0.0.1/new"}}, 0x200);  // attribute names ignore case
    show({{"URL", "http://127.0.0.1/nofid"}}, 0x300);
    // When one element carries FID twice, the first counts: y finds the pane and z finds nothing.
    show({{"FID", "y"}, {"FID", "z"}, {"URL", "http://127.0.0.1/first-fid"}}, 0x400);
    EXPECT_EQ(cur("x"), "http://127.0.0.1/new");
    EXPECT_EQ(cur(""), "<false>") << "an element without FID is reached by no script";
    EXPECT_EQ(cur("y"), "http://127.0.0.1/first-fid");
    EXPECT_EQ(cur("z"), "<false>");
    auto l = log();
    EXPECT_NE(std::find(l.begin(), l.end(), "pane3 navigate http://127.0.0.1/nofid"), l.end());

    // Destroying the older element leaves the entry that names the newer one.
    ASSERT_TRUE(host.select(0));
    host.destroy();
    // The call needs a living element to go through. Any will do, since FIDs are shared by all
    // elements: element 3 asks here about the pane of element 1.
    ASSERT_TRUE(host.select(3));
    EXPECT_EQ(cur("x"), "http://127.0.0.1/new");
    // Destroying the newer one frees its pane and its entry: nothing answers for x.
    ASSERT_TRUE(host.select(1));
    host.destroy();
    ASSERT_TRUE(host.select(3));
    EXPECT_EQ(cur("x"), "<false>");
    l = log();
    EXPECT_NE(std::find(l.begin(), l.end(), "pane1 destroy"), l.end());
    EXPECT_NE(std::find(l.begin(), l.end(), "pane2 destroy"), l.end());
}

TEST_F(Pane, ScriptObjectBelongsToTheBrowsersReferenceCount) {
    show({{"FID", "a"}, {"URL", "http://127.0.0.1/first"}});
    NPObject* first = host.request_scriptable();
    NPObject* second = host.request_scriptable();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    // Each request hands out one more reference to the same object. Exactly 2 means that the
    // plug-in keeps no counted reference of its own, which is why the two releases below free it.
    EXPECT_EQ(first->referenceCount, 2u);
    host.release(first);
    host.release(second);
    EXPECT_EQ(host.live_objects(), 0) << "the last release frees the object";
    // A later request gets a fresh object that works.
    EXPECT_EQ(cur("a"), "http://127.0.0.1/first");

    // The page keeps its object past the element's end: calls fail, nothing is touched.
    NPObject* kept = host.request_scriptable();
    ASSERT_TRUE(kept);
    host.destroy();
    // The call is built by hand on the kept object, because the element that host.call would go
    // through has ended. "a" was a valid FID until then, so only the end of the element can make
    // it fail.
    NPVariant arg;
    arg.type = NPVariantType_String;
    arg.value.stringValue.UTF8Characters = "a";
    arg.value.stringValue.UTF8Length = 1;
    NPVariant result;
    result.type = NPVariantType_Void;
    EXPECT_FALSE(kept->_class->invoke(kept, host.identifier("GetCurURL"), &arg, 1, &result));
    // invalidate is an optional entry in an NPClass and may be null.
    if (kept->_class->invalidate) kept->_class->invalidate(kept);
    // Drops the last reference, without which TearDown would count a live object.
    host.release(kept);
}

}  // namespace
