// Script values, the browser host's event queue and the script object base.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <typeinfo>

#include "qv/npapi/framework.hpp"

namespace fb {

ObjectRef::ObjectRef(NPObject* o) : obj_(o) {
    if (obj_ && browser_funcs()) browser_funcs()->retainobject(obj_);
}
ObjectRef::ObjectRef(const ObjectRef& o) : ObjectRef(o.obj_) {}
ObjectRef& ObjectRef::operator=(const ObjectRef& o) {
    if (this != &o) {
        ObjectRef copy(o);
        std::swap(obj_, copy.obj_);
    }
    return *this;
}
ObjectRef::~ObjectRef() {
    if (obj_ && browser_funcs()) browser_funcs()->releaseobject(obj_);
}

std::string Variant::as_string() const {
    struct Visitor {
        std::string operator()(const Void&) const { return ""; }
        std::string operator()(const Null&) const { return ""; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(int32_t i) const { return std::to_string(i); }
        std::string operator()(double d) const {
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
                return std::to_string(static_cast<long long>(d));
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.15g", d);
            return buf;
        }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const ObjectRef&) const { return ""; }
    };
    return std::visit(Visitor{}, v_);
}

// Queued events by number: the browser gets the number, never a pointer, so a late call
// for an event that was dropped finds nothing.
namespace {
struct Pending {
    BrowserHost* host;
    std::weak_ptr<JSAPI> target;
    std::string name;
    VariantList args;
};
std::mutex g_pending_m;
std::map<uintptr_t, Pending> g_pending;
uintptr_t g_next_id = 1;

void run_pending(void* data) {
    Pending p;
    {
        std::lock_guard<std::mutex> lk(g_pending_m);
        auto it = g_pending.find(reinterpret_cast<uintptr_t>(data));
        if (it == g_pending.end()) return;
        p = std::move(it->second);
        g_pending.erase(it);
    }
    try {
        if (auto api = p.target.lock()) api->deliver(p.name, p.args);
    } catch (...) {
        // A failing page handler is the page's affair.
    }
}
}  // namespace

void drop_all_pending() {
    std::lock_guard<std::mutex> lk(g_pending_m);
    g_pending.clear();
}

BrowserHost::BrowserHost(NPP npp, const NPNetscapeFuncs* funcs)
    : npp_(npp), funcs_(funcs), main_thread_(std::this_thread::get_id()) {}

BrowserHost::~BrowserHost() { shutdown(); }

void BrowserHost::schedule_event(std::weak_ptr<JSAPI> target, std::string name, VariantList args) {
    std::lock_guard<std::mutex> lk(m_);
    if (!alive_ || !funcs_ || !funcs_->pluginthreadasynccall) return;
    uintptr_t id;
    {
        std::lock_guard<std::mutex> plk(g_pending_m);
        id = g_next_id++;
        g_pending.emplace(id, Pending{this, std::move(target), std::move(name), std::move(args)});
    }
    funcs_->pluginthreadasynccall(npp_, run_pending, reinterpret_cast<void*>(id));
}

void BrowserHost::shutdown() {
    std::lock_guard<std::mutex> lk(m_);
    alive_ = false;
    std::lock_guard<std::mutex> plk(g_pending_m);
    for (auto it = g_pending.begin(); it != g_pending.end();) {
        if (it->second.host == this)
            it = g_pending.erase(it);
        else
            ++it;
    }
}

bool BrowserHost::alive() const {
    std::lock_guard<std::mutex> lk(m_);
    return alive_;
}

JSAPI::JSAPI(std::shared_ptr<BrowserHost> host) : host_(std::move(host)) {}
JSAPI::~JSAPI() = default;

void JSAPI::registerMethod(const std::string& name, Method fn, size_t min_args, size_t max_args) {
    if (!methods_.count(name)) order_.push_back(name);
    methods_[name] = MethodEntry{std::move(fn), min_args, std::max(min_args, max_args)};
}

void JSAPI::registerProperty(const std::string& name, Getter get) {
    if (!properties_.count(name)) order_.push_back(name);
    properties_[name] = std::move(get);
}

void JSAPI::registerEvent(const std::string& name) {
    if (std::find(events_.begin(), events_.end(), name) != events_.end()) return;
    events_.push_back(name);
    order_.push_back(name);
}

bool JSAPI::HasMethod(const std::string& name) const { return methods_.count(name) != 0; }
bool JSAPI::HasEvent(const std::string& name) const {
    return std::find(events_.begin(), events_.end(), name) != events_.end();
}
bool JSAPI::HasProperty(const std::string& name) const {
    return properties_.count(name) != 0 || HasEvent(name);
}
std::vector<std::string> JSAPI::names() const { return order_; }

std::string JSAPI::event_name(const std::string& name) const {
    if (HasEvent(name)) return name;
    if (HasEvent("on" + name)) return "on" + name;
    return "";
}

Variant JSAPI::Invoke(const std::string& name, const VariantList& args) {
    if (!valid_) throw ScriptError("the plug-in object is no longer valid");
    auto it = methods_.find(name);
    if (it == methods_.end()) throw ScriptError("no method " + name);
    if (args.size() < it->second.min_args || args.size() > it->second.max_args)
        throw ScriptError("wrong number of arguments to " + name);
    return it->second.fn(args);
}

Variant JSAPI::GetProperty(const std::string& name) {
    if (!valid_) throw ScriptError("the plug-in object is no longer valid");
    auto it = properties_.find(name);
    if (it != properties_.end()) return it->second();
    if (HasEvent(name)) {
        auto h = handlers_.find(name);
        if (h != handlers_.end() && h->second) return Variant(h->second);
        return Variant::null();
    }
    throw ScriptError("no property " + name);
}

void JSAPI::SetProperty(const std::string& name, const Variant& value) {
    if (!valid_) throw ScriptError("the plug-in object is no longer valid");
    if (!HasEvent(name)) throw ScriptError("property " + name + " is read-only");
    if (value.is_object())
        handlers_[name] = std::get<ObjectRef>(value.value());
    else if (value.is_null() || value.is_void())
        handlers_.erase(name);
    else
        throw ScriptError("an event handler must be a function");
}

void JSAPI::addEventListener(const std::string& event, const ObjectRef& handler) {
    if (!valid_) throw ScriptError("the plug-in object is no longer valid");
    std::string name = event_name(event);
    if (name.empty()) throw ScriptError("no event " + event);
    if (!handler) throw ScriptError("an event handler must be a function");
    auto& list = listeners_[name];
    if (std::find(list.begin(), list.end(), handler) == list.end()) list.push_back(handler);
}

void JSAPI::removeEventListener(const std::string& event, const ObjectRef& handler) {
    std::string name = event_name(event);
    auto it = listeners_.find(name);
    if (it == listeners_.end()) return;
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), handler), list.end());
}

void JSAPI::FireEvent(const std::string& name, VariantList args) {
    if (host_) host_->schedule_event(weak_from_this(), name, std::move(args));
}

void JSAPI::deliver(const std::string& name, const VariantList& args) {
    if (!valid_ || !host_ || !host_->alive()) return;
    std::vector<ObjectRef> targets;
    if (auto h = handlers_.find(name); h != handlers_.end()) targets.push_back(h->second);
    if (auto l = listeners_.find(name); l != listeners_.end())
        targets.insert(targets.end(), l->second.begin(), l->second.end());
    if (targets.empty()) return;
    const NPNetscapeFuncs& f = host_->funcs();
    std::vector<NPVariant> np(args.size());
    for (size_t i = 0; i < args.size(); ++i) to_npvariant(args[i], &np[i]);
    for (const auto& t : targets) {
        if (!host_->alive()) break;
        NPVariant result;
        result.type = NPVariantType_Void;
        if (f.invokeDefault(host_->npp(), t.get(), np.data(), static_cast<uint32_t>(np.size()), &result))
            f.releasevariantvalue(&result);
    }
    for (auto& v : np) f.releasevariantvalue(&v);
}

void JSAPI::invalidate() {
    valid_ = false;
    handlers_.clear();
    listeners_.clear();
}

PluginWindow& window_of(EventSource* source) {
    auto* w = dynamic_cast<PluginWindow*>(source);
    if (!w) throw std::bad_cast();
    return *w;
}

PluginCore::~PluginCore() = default;

bool PluginCore::dispatch(const PluginEvent& ev, EventSource* source) {
    try {
        return HandleEvent(ev, source);
    } catch (...) {
        return false;
    }
}

std::shared_ptr<JSAPI> PluginCore::getRootJSAPI() {
    if (!root_) root_ = createJSAPI();
    return root_;
}

void PluginCore::attach_window(uintptr_t native, uint32_t width, uint32_t height) {
    if (window_ && window_->native_handle() != native) detach_window();
    if (!window_) {
        window_ = std::make_unique<PluginWindow>(native);
        window_->width = width;
        window_->height = height;
        PluginEvent ev;
        ev.type = EventType::Attached;
        dispatch(ev, window_.get());
        return;
    }
    window_->width = width;
    window_->height = height;
}

void PluginCore::detach_window() {
    if (!window_) return;
    PluginEvent ev;
    ev.type = EventType::Detached;
    dispatch(ev, window_.get());
    window_.reset();
}

}  // namespace fb
