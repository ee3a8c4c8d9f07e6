#pragma once
// A small scriptable-plug-in framework over the browser plug-in interface: a plugin core per
// embedded object, a script object with registered methods, read-only properties and events,
// a browser host that carries events to the page on the browser's thread, and the plug-in
// window. The module that uses it provides create_main_plugin, module_info and the two global
// hooks; the framework provides the entry points the browser calls.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "qv/npapi/npapi.h"

#define QV_NP_EXPORT extern "C" __attribute__((visibility("default")))

namespace fb {

// A browser object held by the plug-in (a page's handler function). Retained while held;
// created, copied and released on the browser's thread only.
class ObjectRef {
public:
    ObjectRef() = default;
    explicit ObjectRef(NPObject* o);  // retains
    ObjectRef(const ObjectRef& o);
    ObjectRef& operator=(const ObjectRef& o);
    ~ObjectRef();
    NPObject* get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }
    bool operator==(const ObjectRef& o) const { return obj_ == o.obj_; }

private:
    NPObject* obj_ = nullptr;
};

struct Void {};
struct Null {};
using VariantValue = std::variant<Void, Null, bool, int32_t, double, std::string, ObjectRef>;

// A script value. Numbers and booleans read as text where a method takes a string, so that a
// page may call Autodial(800).
class Variant {
public:
    Variant() = default;
    Variant(bool b) : v_(b) {}
    Variant(int32_t i) : v_(i) {}
    Variant(double d) : v_(d) {}
    Variant(std::string s) : v_(std::move(s)) {}
    Variant(const char* s) : v_(std::string(s)) {}
    Variant(ObjectRef o) : v_(std::move(o)) {}
    static Variant null() { Variant v; v.v_ = Null{}; return v; }

    bool is_void() const { return std::holds_alternative<Void>(v_); }
    bool is_null() const { return std::holds_alternative<Null>(v_); }
    bool is_string() const { return std::holds_alternative<std::string>(v_); }
    bool is_object() const { return std::holds_alternative<ObjectRef>(v_); }
    std::string as_string() const;
    const VariantValue& value() const { return v_; }

private:
    VariantValue v_;
};

using VariantList = std::vector<Variant>;

// Raised by a method to fail the script call with a message (the page sees an exception).
class ScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JSAPI;

// The browser side of one embedded object. Thread-safe where marked; everything else is
// called on the browser's thread.
class BrowserHost {
public:
    BrowserHost(NPP npp, const NPNetscapeFuncs* funcs);
    ~BrowserHost();
    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;

    // Any thread: deliver the event to the page on the browser's thread, later. Holds only a
    // weak reference to the object, so an event for a destroyed object is dropped.
    void schedule_event(std::weak_ptr<JSAPI> target, std::string name, VariantList args);
    // Browser's thread, at the end of the embedded object: no more events; queued ones drop.
    void shutdown();
    bool alive() const;
    NPP npp() const { return npp_; }
    const NPNetscapeFuncs& funcs() const { return *funcs_; }
    bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

private:
    mutable std::mutex m_;
    NPP npp_;
    bool alive_ = true;
    const NPNetscapeFuncs* funcs_;
    std::thread::id main_thread_;
};

// The script object base: registered methods, read-only properties and events.
class JSAPI : public std::enable_shared_from_this<JSAPI> {
public:
    using Method = std::function<Variant(const VariantList&)>;
    using Getter = std::function<Variant()>;

    explicit JSAPI(std::shared_ptr<BrowserHost> host);
    virtual ~JSAPI();
    JSAPI(const JSAPI&) = delete;
    JSAPI& operator=(const JSAPI&) = delete;

    void registerMethod(const std::string& name, Method fn, size_t min_args = 0, size_t max_args = 0);
    void registerProperty(const std::string& name, Getter get);
    void registerEvent(const std::string& name);

    bool HasMethod(const std::string& name) const;
    bool HasProperty(const std::string& name) const;  // properties and event handler slots
    bool HasEvent(const std::string& name) const;
    // Every registered name: events, methods and properties in registration order.
    std::vector<std::string> names() const;
    // Browser's thread. Throw ScriptError on a wrong argument count or unknown name.
    Variant Invoke(const std::string& name, const VariantList& args);
    Variant GetProperty(const std::string& name);
    void SetProperty(const std::string& name, const Variant& value);
    // addEventListener("X" or "onX", fn) and its reverse.
    void addEventListener(const std::string& event, const ObjectRef& handler);
    void removeEventListener(const std::string& event, const ObjectRef& handler);

    // Any thread: fire an event to the page (always queued, never run inside the caller).
    void FireEvent(const std::string& name, VariantList args);
    // Browser's thread: hand a queued event to the page's handlers.
    void deliver(const std::string& name, const VariantList& args);
    // Browser's thread, at the end of the embedded object: releases the page's handlers;
    // later script calls fail.
    virtual void invalidate();
    bool valid() const { return valid_; }
    const std::shared_ptr<BrowserHost>& host() const { return host_; }

private:
    struct MethodEntry {
        Method fn;
        size_t min_args, max_args;
    };
    std::string event_name(const std::string& name) const;  // "X"/"onX" -> registered name or ""

    std::shared_ptr<BrowserHost> host_;
    bool valid_ = true;
    std::vector<std::string> order_;
    std::map<std::string, MethodEntry> methods_;
    std::map<std::string, Getter> properties_;
    std::vector<std::string> events_;
    std::map<std::string, ObjectRef> handlers_;                // obj.onX = fn
    std::map<std::string, std::vector<ObjectRef>> listeners_;  // addEventListener
};

// What raised a plug-in event. The plug-in window is one; anything else is not.
class EventSource {
public:
    virtual ~EventSource() = default;
};

class PluginWindow : public EventSource {
public:
    explicit PluginWindow(uintptr_t native) : native_(native) {}
    // The native window handle (X11: the window id the browser gave).
    uintptr_t native_handle() const { return native_; }
    uint32_t width = 0, height = 0;

private:
    uintptr_t native_;
};

enum class EventType { MouseDown, MouseUp, MouseMove, Attached, Detached, Other };

struct PluginEvent {
    EventType type = EventType::Other;
    int x = 0, y = 0, button = 0;
};

// The source cast of the dispatcher: throws std::bad_cast when the source is not a window.
PluginWindow& window_of(EventSource* source);

// One per embedded object.
class PluginCore {
public:
    PluginCore() = default;
    virtual ~PluginCore();
    PluginCore(const PluginCore&) = delete;
    PluginCore& operator=(const PluginCore&) = delete;

    virtual bool HandleEvent(const PluginEvent& ev, EventSource* source) = 0;
    virtual std::shared_ptr<JSAPI> createJSAPI() = 0;
    virtual bool isWindowless() = 0;
    // The end of the embedded object, on the browser's thread, before its script object is
    // invalidated and released: stop the threads that would still act on it.
    virtual void shutdown() {}

    // The framework's side: a failing handler yields "not handled", never an exception.
    bool dispatch(const PluginEvent& ev, EventSource* source);
    // Creates the script object on first use, then returns the same one.
    std::shared_ptr<JSAPI> getRootJSAPI();
    bool has_root() const { return root_ != nullptr; }

    void SetHost(std::shared_ptr<BrowserHost> host) { host_ = std::move(host); }
    const std::shared_ptr<BrowserHost>& m_host() const { return host_; }
    PluginWindow* GetWindow() const { return window_.get(); }
    // Window handoff from the browser: a new window raises Attached; losing it raises
    // Detached (the window stays valid during the event).
    void attach_window(uintptr_t native, uint32_t width, uint32_t height);
    void detach_window();
    std::map<std::string, std::string> params;  // the embed element's attributes
    std::string mime_type;

private:
    std::shared_ptr<BrowserHost> host_;
    std::unique_ptr<PluginWindow> window_;
    std::shared_ptr<JSAPI> root_;
};

struct ModuleInfo {
    const char* mime_type;
    const char* name;
    const char* description;
};

// Provided by the module that builds on the framework.
std::unique_ptr<PluginCore> create_main_plugin(const std::string& mime_type);
void global_plugin_initialize();
void global_plugin_deinitialize();
// NP_Shutdown: the browser is about to unload the module. Threads of the module that outlived
// their embedded objects end here.
void global_plugin_shutdown();
const ModuleInfo& module_info();

// Embedded objects alive in this module.
int live_instances();
// The browser's function table given at initialisation (null before).
const NPNetscapeFuncs* browser_funcs();
// Converts a script value into a browser variant (strings in browser memory).
void to_npvariant(const Variant& v, NPVariant* out);
Variant from_npvariant(const NPVariant& v);

}  // namespace fb
