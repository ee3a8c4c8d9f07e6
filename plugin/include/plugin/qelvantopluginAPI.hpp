#pragma once
// The scripting object: the plug-in as the page's script sees it. It registers the script
// interface, makes one of each device service (device_service.hpp), which answer the names
// they bind, and keeps what every service shares: event firing, the plug-in window, the
// worker for slow work and the workers it owns. Its shutdown step stops all of them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/device_service.hpp"
#include "plugin/keys.hpp"
#include "plugin/plugin_worker.hpp"
#include "plugin/workers.hpp"
#include "qv/npapi/framework.hpp"

namespace qelvanto {

class CallLine;

// Field sizes of the original, in the units the fields count.
inline constexpr size_t kPathUnits = 260;          // UTF-16 code units incl. terminator
inline constexpr size_t kFireTextMax = 77823;      // bytes carried by FireTextEvent
inline constexpr size_t kPosTextMax = 499;         // bytes carried by PosCompletion
inline constexpr size_t kOpenUrlMax = 999;         // characters of an OpenIExplore address

// The program OpenIExplore starts (a build option).
const char* browser_program();
// Collects the programs OpenIExplore started that have ended.
void reap_started_programs();

class qelvantopluginAPI : public fb::JSAPI {
public:
    // Made by the plugin object with make_shared (line-box events hold it while they use it).
    explicit qelvantopluginAPI(std::shared_ptr<fb::BrowserHost> host);
    ~qelvantopluginAPI() override;

    // The shutdown step, on the browser's thread before the page's object is invalidated:
    // no line-box event or settings dialog reaches this object any more, every service shuts
    // down (the line box closes with the last object that opened it), then the workers end.
    // Runs once; the destructor runs it when nobody did.
    void shutdown();
    bool shut_down() const { return shut_.load(); }

    // The plug-in window handed over by the plugin object; a null window changes nothing.
    void SetWindow(fb::PluginWindow* window);
    uintptr_t window_handle() const { return window_handle_.load(); }

    // Any thread: fires the event with the text, cut to kFireTextMax bytes.
    void FireTextEvent(const std::string& name, std::string_view text);

    // Script methods that belong to no device.
    void OnKeyDown(const std::string& key_code);
    void OpenIExplore(const std::string& url);

    // Starts a thread owned by this object (asked to stop and joined by the shutdown step).
    void start_worker(std::function<void(std::stop_token)> work) { workers_.start(std::move(work)); }
    // The worker for slow work, run in order outside every lock (stopped by the shutdown step).
    PluginWorker& worker() { return worker_; }
    int digit_timeout() const { return digit_timeout_; }
    KeyInjector& keys() { return *keys_; }
    std::shared_ptr<qelvantopluginAPI> shared() {
        return std::static_pointer_cast<qelvantopluginAPI>(shared_from_this());
    }

    // The object's service of that type (nullptr when none).
    template <class S>
    S* service() const {
        for (const auto& s : services_)
            if (auto* p = dynamic_cast<S*>(s.get())) return p;
        return nullptr;
    }
    // The line box's current call of this object.
    CallLine& calls();

private:
    class Binder;
    void register_interface();

    std::atomic<uintptr_t> window_handle_{0};
    int digit_timeout_ = 6;  // seconds of silence that end a dialled number
    std::unique_ptr<KeyInjector> keys_;
    PluginWorker worker_;
    WorkerSet workers_;
    std::vector<std::unique_ptr<DeviceService>> services_;
    std::atomic<bool> shut_{false};
    std::mutex shutdown_m_;
};

// The scripting object that the line-box events and the settings dialog act on (the
// original's CurrentApi): the most recent live object to call OpenTLink or ClientSetting.
// When it goes, the one before it takes its place. An event holds the object it acts on
// (shared ownership), and the lock is never held while it runs.
void set_current_api(qelvantopluginAPI& api);
void clear_current_api(qelvantopluginAPI* api);  // api no longer takes part
bool with_current_api(const std::function<void(qelvantopluginAPI&)>& fn);
qelvantopluginAPI* current_api_for_test();

// The plug-in's own folder with a trailing '/', where it finds every file beside itself.
std::string GetModuleDirectory();
// Tests that link the plug-in's code stand a folder of their own for the module's ("" ends it).
void set_module_directory_for_test(const std::string& dir);
// The module's settings file: GetModuleDirectory() + "Config.ini".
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
