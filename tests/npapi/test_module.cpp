// A small plug-in built on the framework alone, so that the framework's behaviour at the
// browser boundary is checked apart from any one plug-in.
#include <thread>
#include <vector>

#include "qv/npapi/framework.hpp"

namespace {

class TestApi : public fb::JSAPI {
public:
    explicit TestApi(std::shared_ptr<fb::BrowserHost> host, std::string* window_log)
        : fb::JSAPI(std::move(host)), window_log_(window_log) {
        registerEvent("onping");
        registerEvent("onpong");
        registerMethod("echo", [](const fb::VariantList& a) {
            std::string s;
            for (size_t i = 0; i < a.size(); ++i) s += (i ? "|" : "") + a[i].as_string();
            return fb::Variant(s);
        }, 0, 3);
        registerMethod("fireNow", [this](const fb::VariantList& a) {
            FireEvent(a[0].as_string(), {a[1]});
            return fb::Variant(static_cast<int32_t>(delivered_));
        }, 2);
        registerMethod("fireFromThread", [this](const fb::VariantList& a) {
            std::string name = a[0].as_string();
            int n = std::stoi(a[1].as_string());
            threads_.emplace_back([this, name, n] {
                for (int i = 0; i < n; ++i) FireEvent(name, {fb::Variant(std::to_string(i))});
            });
            return fb::Variant();
        }, 2);
        registerMethod("fail", [](const fb::VariantList&) -> fb::Variant { throw std::runtime_error("it broke"); });
        registerProperty("windowLog", [this] { return fb::Variant(*window_log_); });
        registerProperty("half", [] { return fb::Variant(0.5); });
    }
    ~TestApi() override {
        for (auto& t : threads_) t.join();
    }

private:
    std::string* window_log_;
    int delivered_ = 0;
    std::vector<std::thread> threads_;
};

class TestPlugin : public fb::PluginCore {
public:
    bool HandleEvent(const fb::PluginEvent& ev, fb::EventSource* source) override {
        fb::PluginWindow& w = fb::window_of(source);
        switch (ev.type) {
        case fb::EventType::Attached: log_ += "A" + std::to_string(w.native_handle()) + " "; return false;
        case fb::EventType::Detached: log_ += "D" + std::to_string(w.native_handle()) + " "; return false;
        case fb::EventType::MouseDown: log_ += "down "; return true;
        case fb::EventType::MouseUp: log_ += "up "; return false;
        case fb::EventType::MouseMove: log_ += "move "; return false;
        default: return false;
        }
    }
    std::shared_ptr<fb::JSAPI> createJSAPI() override { return std::make_shared<TestApi>(m_host(), &log_); }
    bool isWindowless() override { return false; }

private:
    std::string log_;
};

}  // namespace

namespace fb {
std::unique_ptr<PluginCore> create_main_plugin(const std::string&) { return std::make_unique<TestPlugin>(); }
void global_plugin_initialize() {}
void global_plugin_deinitialize() {}
void global_plugin_shutdown() {}
const ModuleInfo& module_info() {
    static const ModuleInfo info{"application/x-qv-test", "test plugin", "framework test plug-in"};
    return info;
}
}  // namespace fb
