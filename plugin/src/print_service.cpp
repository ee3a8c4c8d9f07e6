// Printing as a device service: PrintUrl keeps the address and hands it to a print thread of
// the object's own.
#include "plugin/qelvantopluginAPI.hpp"
#include "qv/text.hpp"

namespace qelvanto {

namespace {

class PrintService final : public DeviceService {
public:
    explicit PrintService(qelvantopluginAPI& api) : api_(api) {}

    void PrintUrl(const std::string& url) {
        if (!fits_units(url, kPathUnits - 1)) return;
        print_url_ = qv::utf8_to_utf16(url);
        std::u16string copy = print_url_;
        // The printing itself joins with the print code; until then the thread ends at once.
        api_.start_worker([copy](std::stop_token) {});
    }

private:
    qelvantopluginAPI& api_;
    std::u16string print_url_;
};

std::unique_ptr<DeviceService> make_print_service(qelvantopluginAPI& api, ServiceBinder& bind) {
    auto service = std::make_unique<PrintService>(api);
    PrintService* s = service.get();
    bind.method("PrintUrl", [s](const fb::VariantList& a) {
        s->PrintUrl(a[0].as_string());
        return fb::Variant();
    });
    return service;
}

const ServiceRegistration registration("printing", &make_print_service);

}  // namespace

}  // namespace qelvanto
