#pragma once
// The scripting object: the plug-in as the page's script sees it. Every method, property and
// event of the plug-in is registered here; device behaviour lives with each device's code.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "plugin/call_line.hpp"
#include "plugin/keys.hpp"
#include "qv/npapi/framework.hpp"
#include "plugin/workers.hpp"

namespace qelvanto {

// Field sizes of the original, in the units the fields count.
inline constexpr size_t kPathUnits = 260;          // UTF-16 code units incl. terminator
inline constexpr size_t kFireTextMax = 77823;      // bytes carried by FireTextEvent
inline constexpr size_t kPosTextMax = 499;         // bytes carried by PosCompletion
inline constexpr size_t kOpenUrlMax = 999;         // characters of an OpenIExplore address

// The USB key of the counter (its digests come with the key's own code).
struct UsbKeyToken {};

// The program OpenIExplore starts (a build option).
const char* browser_program();
// Collects the programs OpenIExplore started that have ended.
void reap_started_programs();

class qelvantopluginAPI : public fb::JSAPI {
public:
    explicit qelvantopluginAPI(std::shared_ptr<fb::BrowserHost> host);
    ~qelvantopluginAPI() override;

    // The plug-in window handed over by the plugin object; a null window changes nothing.
    void SetWindow(fb::PluginWindow* window);
    uintptr_t window_handle() const { return window_handle_.load(); }

    // Any thread: fires the event with the text, cut to kFireTextMax bytes.
    void FireTextEvent(const std::string& name, std::string_view text);

    // Script methods of this object's own.
    void OnKeyDown(const std::string& key_code);
    void OpenIExplore(const std::string& url);
    void ClientSetting();
    void PrintUrl(const std::string& url);
    bool OpenTLink();
    int32_t GetLineState();
    void Autodial(const std::string& number);

    // Starts a worker owned by this object (joined before the object is freed).
    void start_worker(std::function<void(std::stop_token)> work) { workers_.start(std::move(work)); }
    const std::u16string& print_url() const { return print_url_; }
    int32_t box_handle() const { return calls_->box_handle(); }
    int digit_timeout() const { return digit_timeout_; }
    CallLine& calls() { return *calls_; }
    KeyInjector& keys() { return *keys_; }

private:
    void register_interface();

    std::u16string print_url_;
    std::atomic<uintptr_t> window_handle_{0};
    std::unique_ptr<UsbKeyToken> usb_key_;
    int digit_timeout_ = 6;  // seconds of silence that end a dialled number
    std::unique_ptr<CallLine> calls_;  // the line box's current call
    std::unique_ptr<KeyInjector> keys_;
    WorkerSet workers_;
};

// The scripting object that the line-box events and the settings dialog act on. It never
// designates a destroyed object: the designation is cleared before its object goes, and
// with_current_api holds it for the length of the call.
void set_current_api(qelvantopluginAPI* api);
void clear_current_api(qelvantopluginAPI* api);  // only when it designates api
bool with_current_api(const std::function<void(qelvantopluginAPI&)>& fn);
qelvantopluginAPI* current_api_for_test();

// The plug-in's own folder with a trailing '/', where it finds every file beside itself.
std::string GetModuleDirectory();
// Tests that link the plug-in's code stand a folder of their own for the module's ("" ends it).
void set_module_directory_for_test(const std::string& dir);
// GetModuleDirectory() + "Config.ini", rebuilt by every construction.
std::string ConfigPath();

// Completion callbacks handed to worker threads and device objects; a null owner does nothing.
void PosCompletion(qelvantopluginAPI* owner, std::string_view text);
void VisualCardReadCompletion(qelvantopluginAPI* owner, std::string_view text);
void IdCardCompletion(qelvantopluginAPI* owner, std::string_view text);

// The longest prefix of text of at most max bytes that does not split a UTF-8 sequence.
std::string_view cut_utf8(std::string_view text, size_t max);
// True when the text has at most max characters (UTF-16 code units, as the original fields).
bool fits_units(std::string_view text, size_t max);

}  // namespace qelvanto
