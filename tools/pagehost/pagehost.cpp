#include "pagehost/pagehost.hpp"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "qv/clock.hpp"
#include "xwindow.hpp"

namespace pagehost {

namespace {

Host* g_host = nullptr;

Host& H() { return *g_host; }

// ---- the browser's functions --------------------------------------------------------------
#define NOTE() H().note_thread(__func__)

NPError b_geturl(NPP, const char*, const char*) { NOTE(); return NPERR_GENERIC_ERROR; }
NPError b_posturl(NPP, const char*, const char*, uint32_t, const char*, NPBool) { NOTE(); return NPERR_GENERIC_ERROR; }
NPError b_requestread(NPStream*, NPByteRange*) { NOTE(); return NPERR_GENERIC_ERROR; }
NPError b_newstream(NPP, NPMIMEType, const char*, NPStream**) { NOTE(); return NPERR_GENERIC_ERROR; }
int32_t b_write(NPP, NPStream*, int32_t, void*) { NOTE(); return -1; }
NPError b_destroystream(NPP, NPStream*, NPReason) { NOTE(); return NPERR_GENERIC_ERROR; }
void b_status(NPP, const char*) { NOTE(); }
const char* b_uagent(NPP) { NOTE(); return "pagehost/1.0"; }
void* b_memalloc(uint32_t size) { NOTE(); return H().mem_alloc(size); }
void b_memfree(void* p) { NOTE(); H().mem_free(p); }
uint32_t b_memflush(uint32_t) { NOTE(); return 0; }
void b_reloadplugins(NPBool) { NOTE(); }
void* b_getJavaEnv() { NOTE(); return nullptr; }
void* b_getJavaPeer(NPP) { NOTE(); return nullptr; }
NPError b_geturlnotify(NPP, const char*, const char*, void*) { NOTE(); return NPERR_GENERIC_ERROR; }
NPError b_posturlnotify(NPP, const char*, const char*, uint32_t, const char*, NPBool, void*) {
    NOTE();
    return NPERR_GENERIC_ERROR;
}
NPError b_getvalue(NPP, NPNVariable var, void* value) {
    NOTE();
    switch (var) {
    case NPNVSupportsXEmbedBool: *static_cast<NPBool*>(value) = 1; return NPERR_NO_ERROR;
    case NPNVToolkit: *static_cast<int*>(value) = 2; return NPERR_NO_ERROR;  // GTK 2
    case NPNVjavascriptEnabledBool: *static_cast<NPBool*>(value) = 1; return NPERR_NO_ERROR;
    case NPNVSupportsWindowless: *static_cast<NPBool*>(value) = 0; return NPERR_NO_ERROR;
    default: return NPERR_GENERIC_ERROR;
    }
}
NPError b_setvalue(NPP, NPPVariable, void*) { NOTE(); return NPERR_NO_ERROR; }
void b_invalidaterect(NPP, NPRect*) { NOTE(); }
void b_invalidateregion(NPP, void*) { NOTE(); }
void b_forceredraw(NPP) { NOTE(); }
NPIdentifier b_getstringidentifier(const NPUTF8* name) { NOTE(); return name ? H().identifier(name) : nullptr; }
void b_getstringidentifiers(const NPUTF8** names, int32_t count, NPIdentifier* ids) {
    NOTE();
    for (int32_t i = 0; i < count; ++i) ids[i] = names[i] ? H().identifier(names[i]) : nullptr;
}
NPIdentifier b_getintidentifier(int32_t i) { NOTE(); return H().int_identifier(i); }
bool b_identifierisstring(NPIdentifier id) { NOTE(); return id && static_cast<Host::Ident*>(id)->is_string; }
NPUTF8* b_utf8fromidentifier(NPIdentifier id) {
    NOTE();
    auto* ident = static_cast<Host::Ident*>(id);
    if (!ident || !ident->is_string) return nullptr;
    auto* s = static_cast<NPUTF8*>(H().mem_alloc(static_cast<uint32_t>(ident->s.size() + 1)));
    std::memcpy(s, ident->s.c_str(), ident->s.size() + 1);
    return s;
}
int32_t b_intfromidentifier(NPIdentifier id) {
    NOTE();
    auto* ident = static_cast<Host::Ident*>(id);
    return ident && !ident->is_string ? ident->i : INT32_MIN;
}
NPObject* b_createobject(NPP npp, NPClass* cls) { NOTE(); return H().create_object(npp, cls); }
NPObject* b_retainobject(NPObject* o) {
    NOTE();
    H().retain(o);
    return o;
}
void b_releaseobject(NPObject* o) { NOTE(); H().release(o); }
bool b_invoke(NPP, NPObject* o, NPIdentifier m, const NPVariant* a, uint32_t n, NPVariant* r) {
    NOTE();
    return o && o->_class->invoke && o->_class->invoke(o, m, a, n, r);
}
bool b_invokeDefault(NPP, NPObject* o, const NPVariant* a, uint32_t n, NPVariant* r) {
    NOTE();
    return o && o->_class->invokeDefault && o->_class->invokeDefault(o, a, n, r);
}
bool b_evaluate(NPP, NPObject*, NPString*, NPVariant*) { NOTE(); return false; }
bool b_getproperty(NPP, NPObject* o, NPIdentifier p, NPVariant* r) {
    NOTE();
    return o && o->_class->getProperty && o->_class->getProperty(o, p, r);
}
bool b_setproperty(NPP, NPObject* o, NPIdentifier p, const NPVariant* v) {
    NOTE();
    return o && o->_class->setProperty && o->_class->setProperty(o, p, v);
}
bool b_removeproperty(NPP, NPObject* o, NPIdentifier p) {
    NOTE();
    return o && o->_class->removeProperty && o->_class->removeProperty(o, p);
}
bool b_hasproperty(NPP, NPObject* o, NPIdentifier p) {
    NOTE();
    return o && o->_class->hasProperty && o->_class->hasProperty(o, p);
}
bool b_hasmethod(NPP, NPObject* o, NPIdentifier p) {
    NOTE();
    return o && o->_class->hasMethod && o->_class->hasMethod(o, p);
}
void b_releasevariantvalue(NPVariant* v) { NOTE(); H().release_variant(v); }
void b_setexception(NPObject*, const NPUTF8* msg) { NOTE(); H().record_exception(msg); }
void b_pushpopupsenabledstate(NPP, NPBool) { NOTE(); }
void b_poppopupsenabledstate(NPP) { NOTE(); }
bool b_enumerate(NPP, NPObject* o, NPIdentifier** ids, uint32_t* count) {
    NOTE();
    return o && o->_class->structVersion >= 2 && o->_class->enumerate && o->_class->enumerate(o, ids, count);
}
void b_pluginthreadasynccall(NPP npp, void (*fn)(void*), void* data) { H().queue_call(npp, fn, data); }
bool b_construct(NPP, NPObject*, const NPVariant*, uint32_t, NPVariant*) { NOTE(); return false; }

// Page handlers: host objects whose call records the event.
struct Handler : NPObject {
    std::string event;
    size_t instance = 0;
};
NPObject* h_allocate(NPP, NPClass*) { return new Handler(); }
void h_deallocate(NPObject* o) { delete static_cast<Handler*>(o); }
bool h_invoke_default(NPObject* o, const NPVariant* args, uint32_t n, NPVariant* result) {
    auto* h = static_cast<Handler*>(o);
    H().handler_called(h->event, h->instance, args, n);
    result->type = NPVariantType_Void;
    return true;
}
NPClass g_handler_class = {NP_CLASS_STRUCT_VERSION, h_allocate, h_deallocate, nullptr, nullptr, nullptr,
                           h_invoke_default, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

std::string escape(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out + "\"";
}

}  // namespace

std::string Value::text() const {
    switch (type) {
    case Type::Void: return "undefined";
    case Type::Null: return "null";
    case Type::Bool: return b ? "true" : "false";
    case Type::Int: return std::to_string(i);
    case Type::Double: {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.15g", d);
        return buf;
    }
    case Type::String: return escape(s);
    case Type::Object: return "[object]";
    }
    return "undefined";
}


Host::Host() : main_(std::this_thread::get_id()) {
    g_host = this;
    nfuncs_.size = sizeof(NPNetscapeFuncs);
    nfuncs_.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    nfuncs_.geturl = b_geturl;
    nfuncs_.posturl = b_posturl;
    nfuncs_.requestread = b_requestread;
    nfuncs_.newstream = b_newstream;
    nfuncs_.write = b_write;
    nfuncs_.destroystream = b_destroystream;
    nfuncs_.status = b_status;
    nfuncs_.uagent = b_uagent;
    nfuncs_.memalloc = b_memalloc;
    nfuncs_.memfree = b_memfree;
    nfuncs_.memflush = b_memflush;
    nfuncs_.reloadplugins = b_reloadplugins;
    nfuncs_.getJavaEnv = b_getJavaEnv;
    nfuncs_.getJavaPeer = b_getJavaPeer;
    nfuncs_.geturlnotify = b_geturlnotify;
    nfuncs_.posturlnotify = b_posturlnotify;
    nfuncs_.getvalue = b_getvalue;
    nfuncs_.setvalue = b_setvalue;
    nfuncs_.invalidaterect = b_invalidaterect;
    nfuncs_.invalidateregion = b_invalidateregion;
    nfuncs_.forceredraw = b_forceredraw;
    nfuncs_.getstringidentifier = b_getstringidentifier;
    nfuncs_.getstringidentifiers = b_getstringidentifiers;
    nfuncs_.getintidentifier = b_getintidentifier;
    nfuncs_.identifierisstring = b_identifierisstring;
    nfuncs_.utf8fromidentifier = b_utf8fromidentifier;
    nfuncs_.intfromidentifier = b_intfromidentifier;
    nfuncs_.createobject = b_createobject;
    nfuncs_.retainobject = b_retainobject;
    nfuncs_.releaseobject = b_releaseobject;
    nfuncs_.invoke = b_invoke;
    nfuncs_.invokeDefault = b_invokeDefault;
    nfuncs_.evaluate = b_evaluate;
    nfuncs_.getproperty = b_getproperty;
    nfuncs_.setproperty = b_setproperty;
    nfuncs_.removeproperty = b_removeproperty;
    nfuncs_.hasproperty = b_hasproperty;
    nfuncs_.hasmethod = b_hasmethod;
    nfuncs_.releasevariantvalue = b_releasevariantvalue;
    nfuncs_.setexception = b_setexception;
    nfuncs_.pushpopupsenabledstate = b_pushpopupsenabledstate;
    nfuncs_.poppopupsenabledstate = b_poppopupsenabledstate;
    nfuncs_.enumerate = b_enumerate;
    nfuncs_.pluginthreadasynccall = b_pluginthreadasynccall;
    nfuncs_.construct = b_construct;
}

Host::~Host() {
    unload();
    for (auto& [k, v] : idents_) delete v;
    for (auto& [k, v] : int_idents_) delete v;
    for (auto& [p, n] : allocations_) std::free(p);
    if (g_host == this) g_host = nullptr;
}

void* Host::symbol(const char* name) const { return resolve_ ? resolve_(name) : nullptr; }

bool Host::load(const std::string& module_path, std::string* error) {
    lib_ = ::dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib_) {
        if (error) *error = ::dlerror();
        return false;
    }
    void* lib = lib_;
    resolve_ = [lib](const char* name) { return ::dlsym(lib, name); };
    return initialize(error);
}

bool Host::load_with(std::function<void*(const char*)> resolve, std::string* error) {
    resolve_ = std::move(resolve);
    return initialize(error);
}

bool Host::initialize(std::string* error) {
    using Init = NPError (*)(NPNetscapeFuncs*, NPPluginFuncs*);
    auto init = reinterpret_cast<Init>(symbol("NP_Initialize"));
    if (!init) {
        if (error) *error = "no NP_Initialize";
        return false;
    }
    pfuncs_.size = sizeof(NPPluginFuncs);
    NPError e = init(&nfuncs_, &pfuncs_);
    if (e != NPERR_NO_ERROR) {
        if (error) *error = "NP_Initialize failed: " + std::to_string(e);
        return false;
    }
    return true;
}

const char* Host::mime_description() {
    using Fn = const char* (*)();
    auto fn = reinterpret_cast<Fn>(symbol("NP_GetMIMEDescription"));
    return fn ? fn() : nullptr;
}

NPError Host::np_get_value(NPPVariable v, void* out) {
    using Fn = NPError (*)(void*, NPPVariable, void*);
    auto fn = reinterpret_cast<Fn>(symbol("NP_GetValue"));
    return fn ? fn(nullptr, v, out) : NPERR_GENERIC_ERROR;
}

Host::Instance& Host::I() {
    if (instances_.empty()) instances_.push_back(std::make_unique<Instance>());
    return *instances_[cur_];
}

bool Host::npp_alive(NPP npp) const {
    for (const auto& i : instances_)
        if (&i->npp == npp) return i->alive;
    return false;
}

bool Host::select(size_t index) {
    if (index >= instances_.size()) return false;
    cur_ = index;
    return true;
}

bool Host::embed(const std::string& mime_given,
                 const std::vector<std::pair<std::string, std::string>>& attrs) {
    if (!pfuncs_.newp) return false;
    const std::string mime = mime_given.empty() ? mime_ : mime_given;
    if (I().alive) {
        instances_.push_back(std::make_unique<Instance>());
        cur_ = instances_.size() - 1;
    }
    std::vector<std::string> names, values;
    names.push_back("type");
    values.push_back(mime);
    for (auto& [k, v] : attrs) {
        names.push_back(k);
        values.push_back(v);
    }
    std::vector<char*> argn, argv;
    for (size_t i = 0; i < names.size(); ++i) {
        argn.push_back(names[i].data());
        argv.push_back(values[i].data());
    }
    std::string type = mime;
    Instance& in = I();
    in.npp = NPP_t{};
    NPError e = pfuncs_.newp(type.data(), &in.npp, NP_EMBED, static_cast<int16_t>(argn.size()), argn.data(),
                             argv.data(), nullptr);
    in.alive = e == NPERR_NO_ERROR;
    return in.alive;
}

NPObject* Host::request_scriptable() {
    if (!embedded()) return nullptr;
    NPObject* o = nullptr;
    if (pfuncs_.getvalue(&I().npp, NPPVpluginScriptableNPObject, &o) != NPERR_NO_ERROR) return nullptr;
    return o;
}

NPObject* Host::scriptable() {
    if (!embedded()) return nullptr;
    if (!I().scriptable) I().scriptable = request_scriptable();
    return I().scriptable;
}

NPError Host::set_window(uintptr_t native, uint32_t w, uint32_t h) {
    NPWindow win{};
    win.window = reinterpret_cast<void*>(native);
    win.width = w;
    win.height = h;
    win.type = NPWindowTypeWindow;
    return pfuncs_.setwindow(&I().npp, &win);
}

NPError Host::clear_window() { return pfuncs_.setwindow(&I().npp, nullptr); }

bool Host::show_window(uint32_t w, uint32_t h, std::string* error) {
    if (!embedded()) {
        if (error) *error = "no object";
        return false;
    }
    Instance& in = I();
    if (!in.window) {
        in.window = XWindow::create(w, h, error);
        if (!in.window) return false;
    } else {
        in.window->resize(w, h);
    }
    NPError e = set_window(in.window->id(), in.window->width(), in.window->height());
    if (e != NPERR_NO_ERROR && error) *error = "NPP_SetWindow answered " + std::to_string(e);
    return e == NPERR_NO_ERROR;
}

uintptr_t Host::window_id() {
    if (instances_.empty() || !I().window) return 0;
    return I().window->id();
}

int16_t Host::handle_x_event(int x_event_type) {
    // Enough of an XEvent for its type; the rest is zero.
    long ev[24] = {};
    std::memcpy(ev, &x_event_type, sizeof x_event_type);
    return pfuncs_.event(&I().npp, ev);
}

bool Host::has_method(const std::string& name) {
    NPObject* o = scriptable();
    return o && b_hasmethod(&I().npp, o, identifier(name));
}

bool Host::has_property(const std::string& name) {
    NPObject* o = scriptable();
    return o && b_hasproperty(&I().npp, o, identifier(name));
}

bool Host::get(const std::string& name, Value* out, std::string* exception) {
    NPObject* o = scriptable();
    if (!o) return false;
    size_t before = exceptions().size();
    NPVariant r;
    r.type = NPVariantType_Void;
    bool ok = b_getproperty(&I().npp, o, identifier(name), &r);
    if (ok) {
        if (out) *out = from_np(r);
        release_variant(&r);
    } else if (exception) {
        auto ex = exceptions();
        *exception = ex.size() > before ? ex.back() : "";
    }
    return ok;
}

bool Host::set(const std::string& name, const Value& v, std::string* exception) {
    NPObject* o = scriptable();
    if (!o) return false;
    size_t before = exceptions().size();
    NPVariant nv;
    to_np(v, &nv);
    bool ok = b_setproperty(&I().npp, o, identifier(name), &nv);
    release_variant(&nv);
    if (!ok && exception) {
        auto ex = exceptions();
        *exception = ex.size() > before ? ex.back() : "";
    }
    return ok;
}

bool Host::call(const std::string& name, const std::vector<Value>& args, Value* out, std::string* exception) {
    NPObject* o = scriptable();
    if (!o) return false;
    size_t before = exceptions().size();
    std::vector<NPVariant> np(args.size());
    for (size_t i = 0; i < args.size(); ++i) to_np(args[i], &np[i]);
    NPVariant r;
    r.type = NPVariantType_Void;
    bool ok = b_invoke(&I().npp, o, identifier(name), np.data(), static_cast<uint32_t>(np.size()), &r);
    for (auto& v : np) release_variant(&v);
    if (ok) {
        if (out) *out = from_np(r);
        release_variant(&r);
    } else if (exception) {
        auto ex = exceptions();
        *exception = ex.size() > before ? ex.back() : "";
    }
    return ok;
}

std::vector<std::string> Host::enumerate() {
    std::vector<std::string> names;
    NPObject* o = scriptable();
    NPIdentifier* ids = nullptr;
    uint32_t count = 0;
    if (!o || !b_enumerate(&I().npp, o, &ids, &count)) return names;
    for (uint32_t i = 0; i < count; ++i) {
        auto* ident = static_cast<Ident*>(ids[i]);
        names.push_back(ident && ident->is_string ? ident->s : "?");
    }
    mem_free(ids);
    return names;
}

NPObject* Host::make_handler(const std::string& event) {
    auto& handlers = I().handlers;
    auto it = handlers.find(event);
    if (it != handlers.end()) return it->second;
    auto* h = static_cast<Handler*>(create_object(&I().npp, &g_handler_class));
    h->event = event;
    h->instance = cur_;
    handlers[event] = h;
    return h;
}

bool Host::on(const std::string& event) {
    NPObject* o = scriptable();
    if (!o) return false;
    NPVariant v;
    v.type = NPVariantType_Object;
    v.value.objectValue = make_handler(event);
    return b_setproperty(&I().npp, o, identifier(event), &v);
}

bool Host::off(const std::string& event) {
    NPObject* o = scriptable();
    if (!o) return false;
    NPVariant v;
    v.type = NPVariantType_Null;
    return b_setproperty(&I().npp, o, identifier(event), &v);
}

bool Host::listen(const std::string& event, const std::string& name_given) {
    NPObject* o = scriptable();
    if (!o) return false;
    NPVariant args[3];
    to_np(Value::str(name_given), &args[0]);
    args[1].type = NPVariantType_Object;
    args[1].value.objectValue = make_handler(event);
    args[2].type = NPVariantType_Bool;
    args[2].value.boolValue = false;
    NPVariant r;
    r.type = NPVariantType_Void;
    bool ok = b_invoke(&I().npp, o, identifier("addEventListener"), args, 3, &r);
    release_variant(&args[0]);
    if (ok) release_variant(&r);
    return ok;
}

void Host::pump(long ms) {
    auto end = std::chrono::steady_clock::now() + qv::clock().real(std::chrono::milliseconds(ms));
    for (;;) {
        for (;;) {
            Call c;
            {
                std::lock_guard<std::mutex> lk(m_);
                if (queue_.empty()) break;
                c = queue_.front();
                queue_.pop_front();
            }
            // A call for an instance that is gone is dropped, as browsers do.
            if (npp_alive(c.npp)) c.fn(c.data);
        }
        if (std::chrono::steady_clock::now() >= end) return;
        std::unique_lock<std::mutex> lk(m_);
        if (!work_.wait_until(lk, end, [&] { return !queue_.empty(); })) return;
    }
}

bool Host::wait(const std::string& event, long timeout_ms) {
    auto end = std::chrono::steady_clock::now() + qv::clock().real(std::chrono::milliseconds(timeout_ms));
    for (;;) {
        size_t checked = 0;
        {
            std::lock_guard<std::mutex> lk(m_);
            checked = events_.size();
            for (size_t i = waited_; i < events_.size(); ++i) {
                if (events_[i].event == event) {
                    waited_ = i + 1;
                    return true;
                }
            }
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        pump(0);
        // Until a call is queued or an event arrives past those just looked at (the calls just
        // run may have raised some).
        std::unique_lock<std::mutex> lk(m_);
        work_.wait_until(lk, end, [&] { return !queue_.empty() || events_.size() != checked; });
    }
}

std::vector<EventRecord> Host::events() const {
    std::lock_guard<std::mutex> lk(m_);
    return events_;
}

NPError Host::destroy() {
    if (!embedded()) return NPERR_NO_ERROR;
    Instance& in = I();
    // The page goes away: its handlers and its reference to the plug-in go first.
    for (auto& [event, h] : in.handlers) {
        (void)event;
        release(h);
    }
    in.handlers.clear();
    if (in.scriptable) {
        NPObject* s = in.scriptable;
        in.scriptable = nullptr;
        release(s);
    }
    NPError e = pfuncs_.destroy(&in.npp, nullptr);
    in.alive = false;
    in.window.reset();
    return e;
}

void Host::unload() {
    for (size_t i = 0; i < instances_.size(); ++i) {
        cur_ = i;
        destroy();
    }
    cur_ = 0;
    if (resolve_) {
        using Fn = NPError (*)();
        if (auto fn = reinterpret_cast<Fn>(symbol("NP_Shutdown"))) fn();
    }
    resolve_ = nullptr;
    if (lib_) ::dlclose(lib_);
    lib_ = nullptr;
    pfuncs_ = NPPluginFuncs{};
}

long Host::live_allocations() const {
    std::lock_guard<std::mutex> lk(m_);
    return static_cast<long>(allocations_.size());
}

long Host::live_objects() const {
    std::lock_guard<std::mutex> lk(m_);
    return static_cast<long>(objects_.size());
}

long Host::plugin_object_refs() {
    std::lock_guard<std::mutex> lk(m_);
    NPObject* s = instances_.empty() ? nullptr : instances_[cur_]->scriptable;
    return s && objects_.count(s) ? static_cast<long>(s->referenceCount) : 0;
}

std::vector<std::string> Host::thread_violations() const {
    std::lock_guard<std::mutex> lk(m_);
    return violations_;
}

std::vector<std::string> Host::exceptions() const {
    std::lock_guard<std::mutex> lk(m_);
    return exceptions_;
}

size_t Host::queued_calls() const {
    std::lock_guard<std::mutex> lk(m_);
    return queue_.size();
}

void Host::note_thread(const char* fn) {
    if (std::this_thread::get_id() == main_) return;
    std::lock_guard<std::mutex> lk(m_);
    violations_.push_back(fn);
}

void* Host::mem_alloc(uint32_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) return nullptr;
    std::lock_guard<std::mutex> lk(m_);
    allocations_[p] = size;
    return p;
}

void Host::mem_free(void* p) {
    if (!p) return;
    std::lock_guard<std::mutex> lk(m_);
    auto it = allocations_.find(p);
    if (it == allocations_.end()) {
        violations_.push_back("memfree of memory the browser did not hand out");
        return;
    }
    allocations_.erase(it);
    std::free(p);
}

NPIdentifier Host::identifier(const std::string& name) {
    std::lock_guard<std::mutex> lk(m_);
    auto& id = idents_[name];
    if (!id) id = new Ident{true, name, 0};
    return id;
}

NPIdentifier Host::int_identifier(int32_t i) {
    std::lock_guard<std::mutex> lk(m_);
    auto& id = int_idents_[i];
    if (!id) id = new Ident{false, "", i};
    return id;
}

NPObject* Host::create_object(NPP npp, NPClass* cls) {
    if (!cls) return nullptr;
    NPObject* o = cls->allocate ? cls->allocate(npp, cls) : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
    if (!o) return nullptr;
    o->_class = cls;
    o->referenceCount = 1;
    std::lock_guard<std::mutex> lk(m_);
    objects_.insert(o);
    return o;
}

void Host::retain(NPObject* o) {
    if (!o) return;
    std::lock_guard<std::mutex> lk(m_);
    if (!objects_.count(o)) {
        violations_.push_back("retain of an unknown object");
        return;
    }
    ++o->referenceCount;
}

void Host::release(NPObject* o) {
    if (!o) return;
    {
        std::lock_guard<std::mutex> lk(m_);
        if (!objects_.count(o) || o->referenceCount == 0) {
            violations_.push_back("release of an unknown or dead object");
            return;
        }
        if (--o->referenceCount > 0) return;
        objects_.erase(o);
    }
    if (o->_class->deallocate)
        o->_class->deallocate(o);
    else
        std::free(o);
}

void Host::record_exception(const char* msg) {
    std::lock_guard<std::mutex> lk(m_);
    exceptions_.push_back(msg ? msg : "");
}

void Host::queue_call(NPP npp, void (*fn)(void*), void* data) {
    std::lock_guard<std::mutex> lk(m_);
    queue_.push_back(Call{npp, fn, data});
    work_.notify_all();
}

void Host::handler_called(const std::string& event, size_t instance, const NPVariant* args, uint32_t count) {
    EventRecord r;
    r.event = event;
    r.instance = instance;
    r.on_main_thread = std::this_thread::get_id() == main_;
    for (uint32_t i = 0; i < count; ++i) r.args.push_back(from_np(args[i]));
    {
        std::lock_guard<std::mutex> lk(m_);
        events_.push_back(r);
        work_.notify_all();
    }
    if (event_sink_) event_sink_(r);
}

void Host::release_variant(NPVariant* v) {
    if (!v) return;
    if (v->type == NPVariantType_String)
        mem_free(const_cast<NPUTF8*>(v->value.stringValue.UTF8Characters));
    else if (v->type == NPVariantType_Object)
        release(v->value.objectValue);
    v->type = NPVariantType_Void;
}

void Host::to_np(const Value& v, NPVariant* out) {
    switch (v.type) {
    case Value::Type::Void: out->type = NPVariantType_Void; break;
    case Value::Type::Null: out->type = NPVariantType_Null; break;
    case Value::Type::Bool: out->type = NPVariantType_Bool; out->value.boolValue = v.b; break;
    case Value::Type::Int: out->type = NPVariantType_Int32; out->value.intValue = v.i; break;
    case Value::Type::Double: out->type = NPVariantType_Double; out->value.doubleValue = v.d; break;
    case Value::Type::String: {
        auto* s = static_cast<NPUTF8*>(mem_alloc(static_cast<uint32_t>(v.s.size() + 1)));
        std::memcpy(s, v.s.data(), v.s.size());
        s[v.s.size()] = 0;
        out->type = NPVariantType_String;
        out->value.stringValue.UTF8Characters = s;
        out->value.stringValue.UTF8Length = static_cast<uint32_t>(v.s.size());
        break;
    }
    case Value::Type::Object: out->type = NPVariantType_Null; break;
    }
}

Value Host::from_np(const NPVariant& v) {
    Value r;
    switch (v.type) {
    case NPVariantType_Void: r.type = Value::Type::Void; break;
    case NPVariantType_Null: r.type = Value::Type::Null; break;
    case NPVariantType_Bool: r.type = Value::Type::Bool; r.b = v.value.boolValue; break;
    case NPVariantType_Int32: r.type = Value::Type::Int; r.i = v.value.intValue; break;
    case NPVariantType_Double: r.type = Value::Type::Double; r.d = v.value.doubleValue; break;
    case NPVariantType_String:
        r.type = Value::Type::String;
        r.s.assign(v.value.stringValue.UTF8Characters ? v.value.stringValue.UTF8Characters : "",
                   v.value.stringValue.UTF8Length);
        break;
    case NPVariantType_Object: r.type = Value::Type::Object; break;
    }
    return r;
}

}  // namespace pagehost
