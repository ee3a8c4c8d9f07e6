#include "plugin/qelvantopluginAPI.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <vector>

#include "plugin/call_line.hpp"
#include "plugin/identity.hpp"
#include "plugin/script_interface.hpp"
#include "qv/paths.hpp"
#include "qv/text.hpp"

extern char** environ;

namespace qelvanto {

namespace {

std::mutex g_config_m;
std::string g_module_dir_override;

// Programs started by OpenIExplore, reaped once they end (nothing waits for them).
std::mutex g_children_m;
std::vector<pid_t> g_children;

void reap_children() {
    std::lock_guard<std::mutex> lk(g_children_m);
    for (auto it = g_children.begin(); it != g_children.end();) {
        int status;
        pid_t r = ::waitpid(*it, &status, WNOHANG);
        if (r == *it || (r < 0 && errno == ECHILD))
            it = g_children.erase(it);
        else
            ++it;
    }
}

}  // namespace

void reap_started_programs() { reap_children(); }

namespace {

// Callers of OpenTLink and ClientSetting, the most recent last.
std::mutex g_current_m;
std::vector<std::pair<const qelvantopluginAPI*, std::weak_ptr<qelvantopluginAPI>>> g_callers;

std::shared_ptr<qelvantopluginAPI> current_api() {
    std::lock_guard<std::mutex> lk(g_current_m);
    while (!g_callers.empty()) {
        if (auto api = g_callers.back().second.lock()) return api;
        g_callers.pop_back();  // gone without its shutdown step
    }
    return nullptr;
}

}  // namespace

void set_current_api(qelvantopluginAPI& api) {
    std::weak_ptr<qelvantopluginAPI> weak = api.shared();
    std::lock_guard<std::mutex> lk(g_current_m);
    if (api.shut_down()) return;
    std::erase_if(g_callers, [&](const auto& c) { return c.first == &api; });
    g_callers.emplace_back(&api, std::move(weak));
}

void clear_current_api(qelvantopluginAPI* api) {
    std::lock_guard<std::mutex> lk(g_current_m);
    std::erase_if(g_callers, [&](const auto& c) { return c.first == api; });
}

bool with_current_api(const std::function<void(qelvantopluginAPI&)>& fn) {
    // Held while the event uses it, so that its page may go meanwhile; once its shutdown
    // step has run, its services ignore what still reaches them.
    std::shared_ptr<qelvantopluginAPI> api = current_api();
    if (!api) return false;
    fn(*api);
    return true;
}

qelvantopluginAPI* current_api_for_test() { return current_api().get(); }

void set_module_directory_for_test(const std::string& dir) {
    std::lock_guard<std::mutex> lk(g_config_m);
    g_module_dir_override = dir;
}

std::string GetModuleDirectory() {
    std::string dir;
    {
        std::lock_guard<std::mutex> lk(g_config_m);
        dir = g_module_dir_override;
    }
    if (dir.empty()) dir = qv::this_module_dir();
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

std::string ConfigPath() { return GetModuleDirectory() + "Config.ini"; }

std::string_view cut_utf8(std::string_view text, size_t max) {
    if (text.size() <= max) return text;
    size_t n = max;
    // Step back over continuation bytes to the start of the sequence that would be split.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

bool fits_units(std::string_view text, size_t max) {
    if (text.size() <= max) return true;  // never more units than bytes
    return qv::utf8_to_utf16(text).size() <= max;
}

void PosCompletion(qelvantopluginAPI* owner, std::string_view text) {
    if (!owner) return;
    owner->FireEvent("oncomsumecompleted", {fb::Variant(std::string(cut_utf8(text, kPosTextMax)))});
}

void VisualCardReadCompletion(qelvantopluginAPI* owner, std::string_view text) {
    if (owner) owner->FireTextEvent("onreadcompleted", text);
}

void IdCardCompletion(qelvantopluginAPI* owner, std::string_view text) {
    if (owner) owner->FireTextEvent("onreadidcardcompleted", text);
}


// Collects what the object and its services bind while the object is made.
class qelvantopluginAPI::Binder final : public ServiceBinder {
public:
    void method(const std::string& name, fb::JSAPI::Method fn) override {
        const bool known = std::any_of(script_methods().begin(), script_methods().end(),
                                       [&](const ScriptMethod& m) { return name == m.name; });
        if (!known) throw std::logic_error("not a method of the script interface: " + name);
        if (!methods.emplace(name, std::move(fn)).second) throw std::logic_error("bound twice: " + name);
    }
    void property(const std::string& name, fb::JSAPI::Getter get) override {
        const bool known = std::any_of(script_properties().begin(), script_properties().end(),
                                       [&](const ScriptProperty& p) { return name == p.name; });
        if (!known) throw std::logic_error("not a property of the script interface: " + name);
        if (!properties.emplace(name, std::move(get)).second) throw std::logic_error("bound twice: " + name);
    }
    std::map<std::string, fb::JSAPI::Method> methods;
    std::map<std::string, fb::JSAPI::Getter> properties;
};

qelvantopluginAPI::qelvantopluginAPI(std::shared_ptr<fb::BrowserHost> host)
    : fb::JSAPI(std::move(host)), keys_(make_key_injector()) {
    register_interface();
}

qelvantopluginAPI::~qelvantopluginAPI() { shutdown(); }

void qelvantopluginAPI::shutdown() {
    std::lock_guard<std::mutex> once(shutdown_m_);
    if (shut_.exchange(true)) return;
    // Nothing new reaches this object; an event already acting on it holds it alive and finds
    // its services shut.
    clear_current_api(this);
    for (auto it = services_.rbegin(); it != services_.rend(); ++it) {
        try {
            (*it)->shutdown();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "plug-in: a service failed to shut down: %s\n", e.what());
        }
    }
    workers_.stop_all();
    worker_.stop();  // what the services handed it (the call log's writes) still runs
}

void qelvantopluginAPI::register_interface() {
    for (const char* e : script_events()) registerEvent(e);

    Binder bind;
    bind.method("OnKeyDown", [this](const fb::VariantList& a) {
        OnKeyDown(a[0].as_string());
        return fb::Variant();
    });
    bind.method("OpenIExplore", [this](const fb::VariantList& a) {
        OpenIExplore(a[0].as_string());
        return fb::Variant();
    });
    bind.property("GetVersion", [] { return fb::Variant(kScriptVersion); });
    for (const RegisteredService& s : registered_services()) services_.push_back(s.make(*this, bind));

    for (const ScriptMethod& m : script_methods()) {
        auto it = bind.methods.find(m.name);
        if (it != bind.methods.end()) {
            registerMethod(m.name, std::move(it->second), m.args);
        } else {
            const Absent absent = m.absent;
            registerMethod(m.name, [absent](const fb::VariantList&) { return absent_answer(absent); }, m.args);
        }
    }
    for (const ScriptProperty& p : script_properties()) {
        auto it = bind.properties.find(p.name);
        if (it != bind.properties.end()) {
            registerProperty(p.name, std::move(it->second));
        } else {
            const Absent absent = p.absent;
            registerProperty(p.name, [absent] { return absent_answer(absent); });
        }
    }
}

void qelvantopluginAPI::SetWindow(fb::PluginWindow* window) {
    if (!window) return;
    window_handle_.store(window->native_handle());
}

void qelvantopluginAPI::FireTextEvent(const std::string& name, std::string_view text) {
    FireEvent(name, {fb::Variant(std::string(cut_utf8(text, kFireTextMax)))});
}

void qelvantopluginAPI::OnKeyDown(const std::string& key_code) {
    // Leading decimal digits, as the original read the text; no digits is code 0.
    size_t i = 0;
    while (i < key_code.size() && std::isspace(static_cast<unsigned char>(key_code[i]))) ++i;
    bool negative = false;
    if (i < key_code.size() && (key_code[i] == '-' || key_code[i] == '+')) negative = key_code[i++] == '-';
    long long code = 0;
    for (; i < key_code.size() && std::isdigit(static_cast<unsigned char>(key_code[i])); ++i) {
        code = code * 10 + (key_code[i] - '0');
        if (code > INT_MAX) break;
    }
    if (negative) code = -code;
    // A virtual-key code is one byte; anything else is no key at all (never a different key).
    if (code < 0 || code > 255) return;
    keys_->key(static_cast<int>(code), true);
    keys_->key(static_cast<int>(code), false);
}

void qelvantopluginAPI::OpenIExplore(const std::string& url) {
    if (!fits_units(url, kOpenUrlMax)) return;
    // The program would take it for an option, and some browsers' options run commands.
    if (!url.empty() && url[0] == '-') return;
    reap_children();
    // The original's command line "open %s": the program sees "open" and then the address.
    std::vector<std::string> args{"open"};
    if (!url.empty()) args.push_back(url);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (::posix_spawn(&pid, browser_program(), nullptr, nullptr, argv.data(), environ) != 0) return;
    std::lock_guard<std::mutex> lk(g_children_m);
    g_children.push_back(pid);
}

}  // namespace qelvanto
