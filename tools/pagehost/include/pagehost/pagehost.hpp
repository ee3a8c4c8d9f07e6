#pragma once
// The page host: loads a plug-in module through its entry points as a Linux browser does,
// embeds it by MIME type and talks to its scriptable object as a page's script would. It keeps
// the books a test needs: browser memory handed out and returned, object reference counts,
// which thread called the browser, and every event that reached a page handler.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qv/npapi/npapi.h"

namespace pagehost {

class XWindow;

// A script value as the page sees it.
struct Value {
    enum class Type { Void, Null, Bool, Int, Double, String, Object } type = Type::Void;
    bool b = false;
    int32_t i = 0;
    double d = 0;
    std::string s;
    static Value str(std::string v) { Value x; x.type = Type::String; x.s = std::move(v); return x; }
    static Value integer(int32_t v) { Value x; x.type = Type::Int; x.i = v; return x; }
    static Value boolean(bool v) { Value x; x.type = Type::Bool; x.b = v; return x; }
    // As the page host prints it: "text" (escaped), 12, 1.5, true, null, undefined, [object].
    std::string text() const;
    bool operator==(const Value& o) const { return text() == o.text(); }
};

struct EventRecord {
    std::string event;  // the handler's event
    size_t instance = 0;  // which embedded object's page handler
    std::vector<Value> args;
    bool on_main_thread = true;
};

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // dlopen the module and NP_Initialize it.
    bool load(const std::string& module_path, std::string* error = nullptr);
    // The same with the entry points found by the given resolver (a module linked in).
    bool load_with(std::function<void*(const char*)> resolve, std::string* error = nullptr);
    // NPP_New with the MIME type (empty: the host's, see set_mime) and the embed element's
    // attributes. Once the current object is embedded, a further call embeds another object
    // and makes it the current one.
    bool embed(const std::string& mime = "",
               const std::vector<std::pair<std::string, std::string>>& attrs = {});
    // The MIME type that embed uses when it is given none.
    void set_mime(std::string mime) { mime_ = std::move(mime); }
    const std::string& mime() const { return mime_; }
    // NPP_GetValue(NPPVpluginScriptableNPObject); the host keeps one reference.
    NPObject* scriptable();
    NPObject* request_scriptable();  // a further request: the caller owns the reference
    NPError set_window(uintptr_t native, uint32_t w = 100, uint32_t h = 30);
    NPError clear_window();
    // Gives the current object a real X window on $DISPLAY (NPP_SetWindow), which also serves
    // as an XEmbed socket; a further call resizes that window and tells the object again.
    // False when there is no display or the object answers an error.
    bool show_window(uint32_t w, uint32_t h, std::string* error = nullptr);
    uintptr_t window_id();  // the current object's X window, 0 if none
    int16_t handle_x_event(int x_event_type);
    NPError np_get_value(NPPVariable v, void* out);
    const char* mime_description();

    // Script access to the scriptable object.
    bool has_method(const std::string& name);
    bool has_property(const std::string& name);
    bool get(const std::string& name, Value* out, std::string* exception = nullptr);
    bool set(const std::string& name, const Value& v, std::string* exception = nullptr);
    bool call(const std::string& name, const std::vector<Value>& args, Value* out,
              std::string* exception = nullptr);
    std::vector<std::string> enumerate();
    // obj.onX = handler; obj.onX = null; obj.addEventListener("X", handler).
    bool on(const std::string& event);
    bool off(const std::string& event);
    bool listen(const std::string& event, const std::string& name_given);

    // Runs queued cross-thread calls on this (the main) thread for the given simulated time.
    void pump(long ms);
    // Pumps until an event of that name arrives (beyond those already taken by wait).
    bool wait(const std::string& event, long timeout_ms);
    std::vector<EventRecord> events() const;
    void on_event(std::function<void(const EventRecord&)> fn) { event_sink_ = std::move(fn); }

    // Every call below acts on the current embedded object.
    size_t instance() const { return cur_; }
    size_t instance_count() const { return instances_.size(); }
    bool select(size_t index);

    // Releases the host's references to the current object, then NPP_Destroy.
    NPError destroy();
    // Destroys every object, then NP_Shutdown and dlclose.
    void unload();
    bool embedded() const { return !instances_.empty() && instances_[cur_]->alive; }

    // The books.
    long live_allocations() const;
    long live_objects() const;  // objects created and not yet deallocated
    long plugin_object_refs();  // reference count of the scriptable object (0 if none)
    std::vector<std::string> thread_violations() const;
    std::vector<std::string> exceptions() const;
    size_t queued_calls() const;
    NPP npp() { return &I().npp; }
    const NPPluginFuncs& plugin_funcs() const { return pfuncs_; }
    void* symbol(const char* name) const;

    // For the browser functions (one host at a time in a process).
    void note_thread(const char* fn);
    void* mem_alloc(uint32_t size);
    void mem_free(void* p);
    NPIdentifier identifier(const std::string& name);
    NPIdentifier int_identifier(int32_t i);
    NPObject* create_object(NPP npp, NPClass* cls);
    void retain(NPObject* o);
    void release(NPObject* o);
    void record_exception(const char* msg);
    void queue_call(NPP npp, void (*fn)(void*), void* data);
    void handler_called(const std::string& event, size_t instance, const NPVariant* args, uint32_t count);
    void release_variant(NPVariant* v);

    struct Ident {
        bool is_string;
        std::string s;
        int32_t i;
    };

private:
    void to_np(const Value& v, NPVariant* out);
    Value from_np(const NPVariant& v);
    NPObject* make_handler(const std::string& event);

    std::thread::id main_;
    bool initialize(std::string* error);
    void* lib_ = nullptr;
    std::function<void*(const char*)> resolve_;
    NPNetscapeFuncs nfuncs_{};
    NPPluginFuncs pfuncs_{};
    struct Instance {
        NPP_t npp{};
        bool alive = false;
        NPObject* scriptable = nullptr;
        std::map<std::string, NPObject*> handlers;
        std::unique_ptr<XWindow> window;  // outlives the object, as a browser's does
    };
    Instance& I();
    bool npp_alive(NPP npp) const;
    std::vector<std::unique_ptr<Instance>> instances_;
    size_t cur_ = 0;
    std::string mime_ = "application/x-qelvantoplugin";

    mutable std::mutex m_;
    // Told of each call queued for the main thread and each event handled, so that the main
    // thread sleeps until there is work instead of looking every millisecond.
    std::condition_variable work_;
    std::map<void*, uint32_t> allocations_;
    std::set<NPObject*> objects_;
    std::vector<std::string> violations_;
    std::vector<std::string> exceptions_;
    std::map<std::string, Ident*> idents_;
    std::map<int32_t, Ident*> int_idents_;
    struct Call {
        NPP npp;
        void (*fn)(void*);
        void* data;
    };
    std::deque<Call> queue_;
    std::vector<EventRecord> events_;
    size_t waited_ = 0;
    std::function<void(const EventRecord&)> event_sink_;
};

// Runs a page script: one command a line ("get NAME", "call NAME args...", "on EVENT",
// "listen EVENT", "wait EVENT ms", "pump ms", and for several objects on one page "embed",
// "use N", "destroy"; "embed [MIME] [NAME=VALUE...]" gives the new element its attributes;
// "window [W H]" gives the current object an X window; '#' starts a comment). Prints one line
// per result and per event.
// Returns 0, or 2 when a command failed.
int run_script(Host& host, std::istream& in, std::ostream& out);
// Splits a call's arguments: "quoted text" is a string; true/false; a whole decimal number is
// an integer; anything else a string.
std::vector<Value> parse_args(const std::string& text);

}  // namespace pagehost
