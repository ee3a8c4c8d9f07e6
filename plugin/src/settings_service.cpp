// The client settings dialog as a device service: ClientSetting designates the object for the
// line-box events and the dialog, then runs the dialog modally on the caller's (the browser's)
// thread through the UI layer. Its lists come from the printing and video layers; its card
// printer is the object's visual-card printer.
#include <optional>

#include "plugin/client_setting.hpp"
#include "plugin/qelvantopluginAPI.hpp"
#include "plugin/visual_card_printer.hpp"
#include "qv/msgbox.hpp"
#include "qv/print.hpp"
#include "qv/video.hpp"

namespace qelvanto {

namespace {

class CardPrinterPort final : public settings::VisualCardPort {
public:
    explicit CardPrinterPort(VisualCardPrinter& printer) : printer_(printer) {}
    bool connect() override { return printer_.connect(); }
    bool set_print_mode() override { return printer_.set_print_mode(); }
    void give_back() override { printer_.give_back(); }

private:
    VisualCardPrinter& printer_;
};

// The plug-in's devices as the dialog sees them.
class PluginDevices final : public settings::SettingDevices {
public:
    explicit PluginDevices(qelvantopluginAPI& api) : api_(api) {}
    std::vector<std::string> printers() override { return qv::print::printer_names(); }
    // The cameras scanning chooses from, by the names VideoDevice holds.
    std::vector<std::string> video_devices() override {
        std::vector<std::string> names;
        for (const auto& d : qv::video::make_system_backend()->list()) names.push_back(d.name);
        return names;
    }
    // The object's printer, made on first use.
    settings::VisualCardPort* card_printer() override {
        if (!port_) port_.emplace(visual_card_printer(api_));
        return &*port_;
    }

private:
    qelvantopluginAPI& api_;
    std::optional<CardPrinterPort> port_;
};

class SettingsService final : public DeviceService {
public:
    explicit SettingsService(qelvantopluginAPI& api) : api_(api) {}

    void ClientSetting() {
        set_current_api(api_);
        // The dialog's window belongs to the page's window.
        if (uintptr_t w = api_.window_handle()) qv::ui::set_owner_window(w);
        PluginDevices devices(api_);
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
