#include "plugin/qelvantoplugin.hpp"

#include "plugin/identity.hpp"

namespace qelvanto {

bool qelvantoplugin::HandleEvent(const fb::PluginEvent& ev, fb::EventSource* source) {
    switch (ev.type) {
    case fb::EventType::MouseDown: return onMouseDown(ev, fb::window_of(source));
    case fb::EventType::MouseUp: return onMouseUp(ev, fb::window_of(source));
    case fb::EventType::MouseMove: return onMouseMove(ev, fb::window_of(source));
    case fb::EventType::Attached: return onWindowAttached(ev, fb::window_of(source));
    case fb::EventType::Detached: return onWindowDetached(ev, fb::window_of(source));
    default: return false;
    }
}

bool qelvantoplugin::onWindowDetached(const fb::PluginEvent&, fb::PluginWindow&) {
    if (api_) api_->SetWindow(nullptr);  // ignored: the object keeps the handle it has
    return true;
}

void qelvantoplugin::shutdown() {
    if (api_) api_->shutdown();
}

std::shared_ptr<fb::JSAPI> qelvantoplugin::createJSAPI() {
    api_ = std::make_shared<qelvantopluginAPI>(m_host());
    if (fb::PluginWindow* w = GetWindow()) api_->SetWindow(w);
    return api_;
}

}  // namespace qelvanto

namespace fb {

std::unique_ptr<PluginCore> create_main_plugin(const std::string&) {
    return std::make_unique<qelvanto::qelvantoplugin>();
}

void global_plugin_initialize() {}
void global_plugin_deinitialize() { qelvanto::reap_started_programs(); }
// Bank-card transactions still running end before the browser may unload the module.
void global_plugin_shutdown() { qelvanto::module_workers().join_all(); }

const ModuleInfo& module_info() {
    static const ModuleInfo info{qelvanto::kMimeType, qelvanto::kPluginName, qelvanto::kPluginDescription};
    return info;
}

}  // namespace fb
