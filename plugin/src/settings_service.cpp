// The client settings dialog as a device service: ClientSetting designates the object for the
// line-box events and the dialog, then shows the dialog.
#include "plugin/qelvantopluginAPI.hpp"

namespace qelvanto {

namespace {

class SettingsService final : public DeviceService {
public:
    explicit SettingsService(qelvantopluginAPI& api) : api_(api) {}

    void ClientSetting() {
        set_current_api(api_);
        // The settings dialog joins with its own code; until then it closes at once.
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
