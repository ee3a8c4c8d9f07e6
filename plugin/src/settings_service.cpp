// The client settings dialog as a device service: ClientSetting designates the object for the
// line-box events and the dialog, then runs the dialog modally on the caller's (the browser's)
// thread through the UI layer. Its lists come from the printing layer and, as their devices
// join the plug-in, from the video layer and the visual-card printer.
#include "plugin/client_setting.hpp"
#include "plugin/qelvantopluginAPI.hpp"
#include "qv/msgbox.hpp"
#include "qv/print.hpp"

namespace qelvanto {

namespace {

// The plug-in's devices as the dialog sees them.
class PluginDevices final : public settings::SettingDevices {
public:
    std::vector<std::string> printers() override { return qv::print::printer_names(); }
    // No video layer in the plug-in yet: the dialog shows that no device is installed.
    std::vector<std::string> video_devices() override { return {}; }
    // No visual-card printer in the plug-in yet: the dialog reports it as not connected.
    settings::VisualCardPort* card_printer() override { return nullptr; }
};

class SettingsService final : public DeviceService {
public:
    explicit SettingsService(qelvantopluginAPI& api) : api_(api) {}

    void ClientSetting() {
        set_current_api(api_);
        // The dialog's window belongs to the page's window.
        if (uintptr_t w = api_.window_handle()) qv::ui::set_owner_window(w);
        PluginDevices devices;
        settings::run_client_setting(ConfigPath(), devices);
    }

private:
    qelvantopluginAPI& api_;
};

std::unique_ptr<DeviceService> make_settings_service(qelvantopluginAPI& api, ServiceBinder& bind) {
    auto service = std::make_unique<SettingsService>(api);
    SettingsService* s = service.get();
    bind.method("ClientSetting", [s](const fb::VariantList&) {
        s->ClientSetting();
        return fb::Variant();
    });
    return service;
}

const ServiceRegistration registration("settings dialog", &make_settings_service);

}  // namespace

}  // namespace qelvanto
