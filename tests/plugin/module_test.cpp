// The built plug-in, copied into a program folder of its own and loaded by the page host
// through its entry points, as a browser loads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "fixture.hpp"
#include "pagehost/pagehost.hpp"
#include "qv/registry.hpp"
#include "qvtest/exports.hpp"

using pagehost::Host;
using pagehost::Value;
using plugintest::ProgramFolder;

namespace {

const std::vector<std::string> kEvents = {"onmessagealert",   "onphonecallalert", "oninputpassword",
                                          "oncomsumecompleted", "ondecodesuccess", "onreadcompleted",
                                          "onreadidcardcompleted"};
struct MethodRow {
    const char* name;
    size_t args;
    const char* absent;  // the answer with no device behind it (the software digest needs none)
};
const MethodRow kMethods[] = {
    {"OnKeyDown", 1, "undefined"},        {"Autodial", 1, "undefined"},
    {"GetHmacMd5Code", 1, "\"0\""},      {"GetSoftHmacMd5", 2, "\"74e6f7298a9c2d168935f58c001bad88\""},
    {"PrintUrl", 1, "undefined"},         {"StartDecode", 0, "false"},
    {"ContinueDecode", 0, "false"},       {"StopDecode", 0, "undefined"},
    {"ClientSetting", 0, "undefined"},    {"CardTrans", 2, "undefined"},
    {"CancelTrans", 2, "undefined"},      {"OpenTLink", 0, "true"},
    {"VisualCardIn", 0, "false"},         {"ReadVisualCard", 0, "false"},
    {"WriteVisualCard", 1, "false"},      {"WaitForCardAndWriteCard", 1, "false"},
    {"VisualCardOut", 0, "undefined"},    {"OpenIExplore", 1, "undefined"},
    {"ReadIdCardCode", 0, "false"},       {"ReadIdCardPhoto", 0, "false"},
    {"ReadIdCardInfo", 0, "false"},       {"StopReadIdCard", 0, "undefined"},
};
// Read after every method has run: OpenTLink has opened the line-box library, and with no box
// reported the line state is asked for a handle that names none.
const std::vector<std::pair<std::string, std::string>> kProperties = {
    {"GetUsbKeySN", "\"0\""}, {"GetLineState", "-3"}, {"GetVersion", "\"1.4.0\""}};

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        keys_log = folder.root + "/keys.log";
        ::setenv("QV_KEYS", ("record:" + keys_log).c_str(), 1);
        // No camera, whatever the machine has: StartDecode answers as with none.
        ::setenv("QV_CAMERA_SIM", (folder.root + "/no-cameras").c_str(), 1);
        std::string err;
        ASSERT_TRUE(host.load(folder.module(), &err)) << err;
    }
    void embed() {
        ASSERT_TRUE(host.embed("application/x-qelvantoplugin"));
        ASSERT_NE(host.scriptable(), nullptr);
    }
    void expect_balanced() {
        host.unload();
        EXPECT_EQ(host.live_allocations(), 0);
        EXPECT_EQ(host.live_objects(), 0);
        EXPECT_TRUE(host.thread_violations().empty());
    }
    ProgramFolder folder;
    std::string keys_log;
    Host host;
};

TEST_F(ModuleTest, EmbedsByMimeTypeAndAnswersItsVersion) {
    EXPECT_STREQ(host.mime_description(), "application/x-qelvantoplugin::qelvanto plugin");
    const char* s = nullptr;
    ASSERT_EQ(host.np_get_value(NPPVpluginNameString, &s), NPERR_NO_ERROR);
    EXPECT_STREQ(s, "qelvanto plugin");
    ASSERT_EQ(host.np_get_value(NPPVpluginDescriptionString, &s), NPERR_NO_ERROR);
    EXPECT_STREQ(s, "plugin for qelvanto platform");

    embed();
    NPBool xembed = 0;
    EXPECT_EQ(host.plugin_funcs().getvalue(host.npp(), NPPVpluginNeedsXEmbed, &xembed), NPERR_NO_ERROR);
    EXPECT_TRUE(xembed);
    Value v;
    ASSERT_TRUE(host.get("GetVersion", &v));
    EXPECT_EQ(v.text(), "\"1.4.0\"");

    // A second request gives the same object, with a reference for the new holder.
    long refs = host.plugin_object_refs();
    NPObject* again = host.request_scriptable();
    EXPECT_EQ(again, host.scriptable());
    EXPECT_EQ(host.plugin_object_refs(), refs + 1);
    host.release(again);
    expect_balanced();
}

TEST_F(ModuleTest, ScriptInterfaceIsExactlyTheRegisteredNames) {
    embed();
    std::vector<std::string> expected = kEvents;
    for (const auto& m : kMethods) expected.push_back(m.name);
    for (const auto& p : kProperties) expected.push_back(p.first);
    EXPECT_EQ(host.enumerate(), expected);

    for (const auto& m : kMethods) {
        SCOPED_TRACE(m.name);
        EXPECT_TRUE(host.has_method(m.name));
        EXPECT_FALSE(host.has_property(m.name));
        // Exactly the method's argument count, no more, no less.
        std::vector<Value> args(m.args, Value::str(""));
        Value r;
        EXPECT_TRUE(host.call(m.name, args, &r));
        EXPECT_EQ(r.text(), m.absent);
        std::vector<Value> more(m.args + 1, Value::str(""));
        std::string ex;
        EXPECT_FALSE(host.call(m.name, more, &r, &ex));
        EXPECT_NE(ex.find("wrong number of arguments"), std::string::npos);
        if (m.args > 0) {
            EXPECT_FALSE(host.call(m.name, {}, &r));
        }
    }
    for (const auto& [name, value] : kProperties) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(host.has_property(name));
        EXPECT_FALSE(host.has_method(name));
        Value r;
        ASSERT_TRUE(host.get(name, &r));
        EXPECT_EQ(r.text(), value);
        EXPECT_FALSE(host.set(name, Value::str("x")));  // read-only
    }
    for (const auto& e : kEvents) {
        EXPECT_TRUE(host.has_property(e));
        Value r;
        ASSERT_TRUE(host.get(e, &r));
        EXPECT_EQ(r.text(), "null");
    }
    for (const char* unknown : {"getversion", "Nope", "onNope", "toString"}) {
        EXPECT_FALSE(host.has_method(unknown)) << unknown;
        EXPECT_FALSE(host.has_property(unknown)) << unknown;
    }
    // Numbers and booleans serve where a method takes text.
    Value r;
    EXPECT_TRUE(host.call("Autodial", {Value::integer(800)}, &r));
    expect_balanced();
}

TEST_F(ModuleTest, DestroyReturnsEveryAllocationAndReference) {
    embed();
    ASSERT_TRUE(host.on("onmessagealert"));
    ASSERT_TRUE(host.listen("onphonecallalert", "phonecallalert"));
    Value r;
    ASSERT_TRUE(host.get("onmessagealert", &r));
    EXPECT_EQ(r.text(), "[object]");
    for (int i = 0; i < 20; ++i) {
        host.call("GetSoftHmacMd5", {Value::str("abc"), Value::str("key")}, &r);
        host.get("GetVersion", &r);
        host.call("PrintUrl", {Value::str("http://example.invalid/receipt")}, &r);
    }
    host.call("Autodial", {}, &r);  // an exception on the way
    ASSERT_EQ(host.set_window(0x2a00001), NPERR_NO_ERROR);
    EXPECT_EQ(host.handle_x_event(NP_X11_ButtonPress), 0);  // mouse events are not handled
    EXPECT_EQ(host.handle_x_event(NP_X11_MotionNotify), 0);
    expect_balanced();
}

TEST_F(ModuleTest, PageHandlersAttachAndDetach) {
    embed();
    EXPECT_TRUE(host.on("oninputpassword"));
    EXPECT_TRUE(host.off("oninputpassword"));
    Value r;
    ASSERT_TRUE(host.get("oninputpassword", &r));
    EXPECT_EQ(r.text(), "null");
    EXPECT_FALSE(host.set("oninputpassword", Value::str("not a function")));
    EXPECT_TRUE(host.listen("ondecodesuccess", "decodesuccess"));
    EXPECT_TRUE(host.listen("ondecodesuccess", "ondecodesuccess"));
    EXPECT_FALSE(host.listen("onnothing", "nothing"));
    expect_balanced();
}

TEST_F(ModuleTest, OnKeyDownSendsOneStrokeOfTheDecimalCode) {
    embed();
    struct Case {
        const char* text;
        std::vector<std::string> strokes;
    } cases[] = {
        {"13", {"keydown 13", "keyup 13"}},
        {"x", {"keydown 0", "keyup 0"}},
        {"65abc", {"keydown 65", "keyup 65"}},
        {"", {"keydown 0", "keyup 0"}},
        {" 9", {"keydown 9", "keyup 9"}},
        {"300", {}},  // not a key code: nothing, never a different key
        {"-1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::remove(keys_log.c_str());
        Value r;
        ASSERT_TRUE(host.call("OnKeyDown", {Value::str(c.text)}, &r));
        EXPECT_EQ(plugintest::read_lines(keys_log), c.strokes);
    }
    expect_balanced();
}

// Every value under the user's hive, as "key|name=value" and "key" for the keys themselves.
std::set<std::string> dump(qv::Registry& reg, const std::string& key) {
    std::set<std::string> out;
    if (!reg.key_exists(key)) return out;
    out.insert(key);
    for (const auto& v : reg.values(key)) out.insert(key + "|" + v.name + "=" + v.text);
    for (const auto& sub : reg.subkeys(key)) {
        auto below = dump(reg, key + "\\" + sub);
        out.insert(below.begin(), below.end());
    }
    return out;
}

std::set<std::string> golden(const std::string& path) {
    const std::string c = "Software\\Classes";
    const std::string id = c + "\\CLSID\\{755BC9E4-9E55-5595-AB9A-A2C43D165CB7}";
    const std::string mime = c + "\\MIME\\Database\\Content Type\\application/x-qelvantoplugin";
    const std::string desc = "qelvantoplugin Control Class";
    return {
        "Software",
        "Software\\MozillaPlugins",
        "Software\\MozillaPlugins\\qelvanto.com/qelvantoplugin",
        "Software\\MozillaPlugins\\qelvanto.com/qelvantoplugin|Path=" + path,
        c,
        c + "\\qelvanto.qelvantoplugin.1",
        c + "\\qelvanto.qelvantoplugin.1|=" + desc,
        c + "\\qelvanto.qelvantoplugin.1\\CLSID",
        c + "\\qelvanto.qelvantoplugin.1\\CLSID|={755BC9E4-9E55-5595-AB9A-A2C43D165CB7}",
        c + "\\qelvanto.qelvantoplugin",
        c + "\\qelvanto.qelvantoplugin|=" + desc,
        c + "\\qelvanto.qelvantoplugin\\CLSID",
        c + "\\qelvanto.qelvantoplugin\\CLSID|={755BC9E4-9E55-5595-AB9A-A2C43D165CB7}",
        c + "\\qelvanto.qelvantoplugin\\CurVer",
        c + "\\qelvanto.qelvantoplugin\\CurVer|=qelvanto.qelvantoplugin.1",
        c + "\\CLSID",
        id,
        id + "|=" + desc,
        id + "|AppID={B415CD14-B45D-4BCA-B552-B06175C38606}",
        id + "\\ProgID",
        id + "\\ProgID|=qelvanto.qelvantoplugin.1",
        id + "\\VersionIndependentProgID",
        id + "\\VersionIndependentProgID|=qelvanto.qelvantoplugin",
        id + "\\Programmable",
        id + "\\InprocServer32",
        id + "\\InprocServer32|=" + path,
        id + "\\InprocServer32|ThreadingModel=Single",
        id + "\\Control",
        id + "\\MiscStatus",
        id + "\\MiscStatus|=0",
        id + "\\MiscStatus\\1",
        id + "\\MiscStatus\\1|=131473",
        id + "\\TypeLib",
        id + "\\TypeLib|={E020E1EB-3003-5C13-B537-434E45CB0480}",
        id + "\\Version",
        id + "\\Version|=1",
        c + "\\MIME",
        c + "\\MIME\\Database",
        c + "\\MIME\\Database\\Content Type",
        mime,
        mime + "|=" + desc,
        mime + "|Extension=",
        mime + "|CLSID={755BC9E4-9E55-5595-AB9A-A2C43D165CB7}",
    };
}

using InstallFn = int32_t (*)(int, const char16_t*);
using PlainFn = int32_t (*)();

std::string link_target(const std::string& link) {
    char buf[4096];
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

TEST_F(ModuleTest, InstallPerUserWritesExactlyTheKeyTableAndTheBrowserLink) {
    auto install = reinterpret_cast<InstallFn>(host.symbol("DllInstall"));
    ASSERT_NE(install, nullptr);
    qv::Registry reg;
    ASSERT_TRUE(reg.set_string("Software\\Other", "Keep", "me"));
    const std::string link = folder.home + "/.mozilla/plugins/npqelvantoplugin.so";
    char real[4096];
    ASSERT_NE(::realpath(folder.module().c_str(), real), nullptr);
    const std::string module = real;  // the module names itself with links resolved
    for (const char16_t* cmd : {u"USER", u"user", u"User"}) {
        ASSERT_EQ(install(1, cmd), 0);
        auto keys = dump(reg, "Software");
        keys.erase("Software\\Other");
        keys.erase("Software\\Other|Keep=me");
        EXPECT_EQ(keys, golden(module));
        EXPECT_EQ(link_target(link), module);
        ASSERT_EQ(install(0, cmd), 0);
        // Only the keys above ours stay, empty, as Windows leaves them.
        EXPECT_EQ(dump(reg, "Software"),
                  (std::set<std::string>{"Software", "Software\\Classes", "Software\\Classes\\CLSID",
                                         "Software\\Classes\\MIME", "Software\\Classes\\MIME\\Database",
                                         "Software\\Classes\\MIME\\Database\\Content Type",
                                         "Software\\MozillaPlugins", "Software\\Other",
                                         "Software\\Other|Keep=me"}));
        EXPECT_EQ(link_target(link), "");
    }
    auto can_unload = reinterpret_cast<PlainFn>(host.symbol("DllCanUnloadNow"));
    ASSERT_NE(can_unload, nullptr);
    EXPECT_EQ(can_unload(), 0);
    embed();
    EXPECT_EQ(can_unload(), 1);  // S_FALSE while a page embeds it
    host.destroy();
    EXPECT_EQ(can_unload(), 0);
}

TEST_F(ModuleTest, FailedRegistrationLeavesNothing) {
    auto install = reinterpret_cast<InstallFn>(host.symbol("DllInstall"));
    auto reg_server = reinterpret_cast<PlainFn>(host.symbol("DllRegisterServer"));
    ASSERT_NE(install, nullptr);
    ASSERT_NE(reg_server, nullptr);
    // The browser's plug-in folder cannot be made: the keys already written go again.
    plugintest::copy_file("/dev/null", folder.home + "/.mozilla");
    EXPECT_LT(install(1, u"user"), 0);
    qv::Registry reg;
    EXPECT_FALSE(reg.key_exists("Software\\Classes\\qelvanto.qelvantoplugin"));
    EXPECT_FALSE(reg.key_exists("Software"));
    EXPECT_FALSE(reg.key_exists("Software\\Classes\\CLSID\\{755BC9E4-9E55-5595-AB9A-A2C43D165CB7}"));
    std::remove((folder.home + "/.mozilla").c_str());

    // The registry store cannot be written: no key and no link.
    const std::string config2 = folder.root + "/config2";
    ASSERT_TRUE(qv::make_dirs(config2));
    plugintest::copy_file("/dev/null", config2 + "/qelvanto");
    ::setenv("XDG_CONFIG_HOME", config2.c_str(), 1);
    EXPECT_LT(reg_server(), 0);
    EXPECT_EQ(link_target(folder.home + "/.mozilla/plugins/npqelvantoplugin.so"), "");
}

TEST_F(ModuleTest, ExportsExactlyTheEntryPoints) {
    const auto exported = qvtest::exported_names(folder.module());
    ASSERT_TRUE(exported);
    const std::set<std::string>& names = *exported;
    EXPECT_EQ(names, (std::set<std::string>{"NP_GetEntryPoints", "NP_Initialize", "NP_Shutdown",
                                            "NP_GetMIMEDescription", "NP_GetValue", "DllGetClassObject",
                                            "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer",
                                            "DllInstall"}));
}

TEST_F(ModuleTest, PageScriptPrintsOneLinePerResult) {
    embed();
    std::istringstream script(
        "# a page\n"
        "get GetVersion\n"
        "call OpenTLink\n"
        "on onmessagealert\n"
        "call Autodial 800\n"
        "call Autodial\n"
        "call GetSoftHmacMd5 \"a b\" key\n"
        "pump 5\n");
    std::ostringstream out;
    EXPECT_EQ(pagehost::run_script(host, script, out), 0);
    EXPECT_EQ(out.str(),
              "GetVersion = \"1.4.0\"\n"
              "OpenTLink() = true\n"
              "Autodial(800) = undefined\n"
              "Autodial() failed: wrong number of arguments to Autodial\n"
              "GetSoftHmacMd5(\"a b\", \"key\") = \"ade394019cd29a10d06c0dae9387c9b6\"\n");
    std::istringstream waiting("wait onmessagealert 50\n");
    std::ostringstream out2;
    EXPECT_EQ(pagehost::run_script(host, waiting, out2), 2);
    EXPECT_EQ(out2.str(), "timeout onmessagealert\n");
    expect_balanced();
}

}  // namespace
