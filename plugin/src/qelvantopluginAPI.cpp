#include "plugin/qelvantopluginAPI.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "harlo_tlink.h"
#include "plugin/identity.hpp"
#include "qv/paths.hpp"
#include "qv/text.hpp"

extern char** environ;

namespace qelvanto {

namespace {

std::mutex g_current_m;
qelvantopluginAPI* g_current = nullptr;

std::mutex g_config_m;
std::string g_config_path;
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

fb::Variant none() { return fb::Variant(); }

}  // namespace

void reap_started_programs() { reap_children(); }

void set_current_api(qelvantopluginAPI* api) {
    std::lock_guard<std::mutex> lk(g_current_m);
    g_current = api;
}

void clear_current_api(qelvantopluginAPI* api) {
    std::lock_guard<std::mutex> lk(g_current_m);
    if (g_current == api) g_current = nullptr;
}

bool with_current_api(const std::function<void(qelvantopluginAPI&)>& fn) {
    std::lock_guard<std::mutex> lk(g_current_m);
    if (!g_current) return false;
    fn(*g_current);
    return true;
}

qelvantopluginAPI* current_api_for_test() {
    std::lock_guard<std::mutex> lk(g_current_m);
    return g_current;
}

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

std::string ConfigPath() {
    std::lock_guard<std::mutex> lk(g_config_m);
    return g_config_path;
}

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

qelvantopluginAPI::qelvantopluginAPI(std::shared_ptr<fb::BrowserHost> host)
    : fb::JSAPI(std::move(host)), usb_key_(std::make_unique<UsbKeyToken>()), keys_(make_key_injector()) {
    register_interface();
    const std::string dir = GetModuleDirectory();
    {
        std::lock_guard<std::mutex> lk(g_config_m);
        g_config_path = dir + "Config.ini";
    }
    CallLine::Env env;
    env.module_dir = dir;
    env.config_path = dir + "Config.ini";
    env.fire = [this](const std::string& event, const std::string& text) { FireEvent(event, {fb::Variant(text)}); };
    env.window = [this] { return window_handle_.load(); };
    env.digit_timeout = std::chrono::seconds(digit_timeout_);
    calls_ = std::make_unique<CallLine>(std::move(env));
}

qelvantopluginAPI::~qelvantopluginAPI() {
    // Nothing reaches this object any more, and nothing it started outlives it.
    clear_current_api(this);  // waits for a line-box event that is acting on this object
    calls_->shutdown();
    workers_.stop_all();
    line_box().close();
}

void qelvantopluginAPI::register_interface() {
    for (const char* e : {"onmessagealert", "onphonecallalert", "oninputpassword", "oncomsumecompleted",
                          "ondecodesuccess", "onreadcompleted", "onreadidcardcompleted"})
        registerEvent(e);

    auto str = [](const fb::VariantList& a, size_t i) { return a[i].as_string(); };
    registerMethod("OnKeyDown", [this, str](const fb::VariantList& a) { OnKeyDown(str(a, 0)); return none(); }, 1);
    // The methods below without a body of their own here answer as they do when their device
    // is absent, until their device code joins.
    registerMethod("Autodial", [this, str](const fb::VariantList& a) { Autodial(str(a, 0)); return none(); }, 1);
    registerMethod("GetHmacMd5Code", [](const fb::VariantList&) { return fb::Variant("0"); }, 1);
    registerMethod("GetSoftHmacMd5", [](const fb::VariantList&) { return fb::Variant("0"); }, 2);
    registerMethod("PrintUrl", [this, str](const fb::VariantList& a) { PrintUrl(str(a, 0)); return none(); }, 1);
    registerMethod("StartDecode", [](const fb::VariantList&) { return fb::Variant(false); });
    registerMethod("ContinueDecode", [](const fb::VariantList&) { return fb::Variant(false); });
    registerMethod("StopDecode", [](const fb::VariantList&) { return none(); });
    registerMethod("ClientSetting", [this](const fb::VariantList&) { ClientSetting(); return none(); });
    registerMethod("CardTrans", [](const fb::VariantList&) { return none(); }, 2);
    registerMethod("CancelTrans", [](const fb::VariantList&) { return none(); }, 2);
    registerMethod("OpenTLink", [this](const fb::VariantList&) { return fb::Variant(OpenTLink()); });
    registerMethod("VisualCardIn", [](const fb::VariantList&) { return fb::Variant(false); });
    registerMethod("ReadVisualCard", [](const fb::VariantList&) { return fb::Variant(false); });
    registerMethod("WriteVisualCard", [](const fb::VariantList&) { return fb::Variant(false); }, 1);
    registerMethod("WaitForCardAndWriteCard", [](const fb::VariantList&) { return fb::Variant(false); }, 1);
    registerMethod("VisualCardOut", [](const fb::VariantList&) { return none(); });
    registerMethod("OpenIExplore", [this, str](const fb::VariantList& a) { OpenIExplore(str(a, 0)); return none(); }, 1);
    registerMethod("ReadIdCardCode", [](const fb::VariantList&) { return fb::Variant(false); });
    registerMethod("ReadIdCardPhoto", [](const fb::VariantList&) { return fb::Variant(false); });
    registerMethod("ReadIdCardInfo", [](const fb::VariantList&) { return fb::Variant(false); });
    registerMethod("StopReadIdCard", [](const fb::VariantList&) { return none(); });

    registerProperty("GetUsbKeySN", [] { return fb::Variant("0"); });
    registerProperty("GetLineState", [this] { return fb::Variant(GetLineState()); });
    registerProperty("GetVersion", [] { return fb::Variant(kScriptVersion); });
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

void qelvantopluginAPI::ClientSetting() {
    set_current_api(this);
    // The settings dialog joins with its own code; until then it closes at once.
}

void qelvantopluginAPI::PrintUrl(const std::string& url) {
    if (!fits_units(url, kPathUnits - 1)) return;
    print_url_ = qv::utf8_to_utf16(url);
    std::u16string copy = print_url_;
    // The printing itself joins with the print code; until then the thread ends at once.
    start_worker([copy](std::stop_token) {});
}

bool qelvantopluginAPI::OpenTLink() {
    // Designated first, so that a box reported while the library opens is not dropped. The
    // page learns of a box through onmessagealert("0"); the result tells it nothing.
    set_current_api(this);
    const int32_t r = line_box().open(&OnLineBoxMessage, 0);
    if (r != TLINK_OK && r != TLINK_ERR_BUSY) std::fprintf(stderr, "OpenTLink: tlink_open gave %d\n", r);
    return true;
}

int32_t qelvantopluginAPI::GetLineState() { return calls_->line_state(); }

void qelvantopluginAPI::Autodial(const std::string& number) { calls_->autodial(number); }

}  // namespace qelvanto
