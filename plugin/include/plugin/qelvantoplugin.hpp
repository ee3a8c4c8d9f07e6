#pragma once
// The plugin object: one per embedded plug-in, creating the scripting object on first use.
#include <memory>

#include "plugin/qelvantopluginAPI.hpp"
#include "qv/npapi/framework.hpp"

namespace qelvanto {

class qelvantoplugin : public fb::PluginCore {
public:
    qelvantoplugin() = default;
    ~qelvantoplugin() override = default;

    bool HandleEvent(const fb::PluginEvent& ev, fb::EventSource* source) override;
    std::shared_ptr<fb::JSAPI> createJSAPI() override;
    bool isWindowless() override { return false; }
    // Stops the scripting object's services and workers before the page's object goes.
    void shutdown() override;

    bool onMouseDown(const fb::PluginEvent&, fb::PluginWindow&) { return false; }
    bool onMouseUp(const fb::PluginEvent&, fb::PluginWindow&) { return false; }
    bool onMouseMove(const fb::PluginEvent&, fb::PluginWindow&) { return false; }
    bool onWindowAttached(const fb::PluginEvent&, fb::PluginWindow&) { return false; }
    bool onWindowDetached(const fb::PluginEvent&, fb::PluginWindow&);

    qelvantopluginAPI* api() const { return api_.get(); }

private:
    std::shared_ptr<qelvantopluginAPI> api_;
};

}  // namespace qelvanto
