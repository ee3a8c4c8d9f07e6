// The visual-card printer as a device service: VisualCardIn, ReadVisualCard, WriteVisualCard,
// WaitForCardAndWriteCard and VisualCardOut on the object's printer, which is made on first use
// (here or by the printing and settings code) and shut down with the object.
#include <mutex>
#include <stdexcept>

#include "plugin/qelvantopluginAPI.hpp"
#include "plugin/script_text.hpp"
#include "plugin/visual_card_printer.hpp"

namespace qelvanto {

namespace {

class VisualCardService final : public DeviceService {
public:
    explicit VisualCardService(qelvantopluginAPI& api) : api_(api) {}

    VisualCardPrinter& printer() {
        std::lock_guard<std::mutex> lk(m_);
        if (!printer_) {
            printer_ = std::make_unique<VisualCardPrinter>(GetModuleDirectory(), ConfigPath(), [this](const std::string& s) {
                // The stripe comes from the card: the page evaluates it in a string literal.
                VisualCardReadCompletion(&api_, escape_script_string(s));
            });
        }
        return *printer_;
    }

    void shutdown() override {
        VisualCardPrinter* p;
        {
            std::lock_guard<std::mutex> lk(m_);
            p = printer_.get();
        }
        if (p) p->shutdown();
    }

private:
    qelvantopluginAPI& api_;
    std::mutex m_;
    std::unique_ptr<VisualCardPrinter> printer_;
};

std::unique_ptr<DeviceService> make_visual_card_service(qelvantopluginAPI& api, ServiceBinder& bind) {
    auto service = std::make_unique<VisualCardService>(api);
    VisualCardService* s = service.get();
    bind.method("VisualCardIn", [s](const fb::VariantList&) { return fb::Variant(s->printer().card_in()); });
    bind.method("ReadVisualCard", [s](const fb::VariantList&) { return fb::Variant(s->printer().read_card()); });
    bind.method("WriteVisualCard",
                [s](const fb::VariantList& a) { return fb::Variant(s->printer().write_card(a[0].as_string())); });
    bind.method("WaitForCardAndWriteCard",
                [s](const fb::VariantList& a) { return fb::Variant(s->printer().wait_and_write(a[0].as_string())); });
    bind.method("VisualCardOut", [s](const fb::VariantList&) {
        s->printer().give_back();
        return fb::Variant();
    });
    return service;
}

const ServiceRegistration registration("visual card", &make_visual_card_service);

}  // namespace

VisualCardPrinter& visual_card_printer(qelvantopluginAPI& api) {
    auto* s = api.service<VisualCardService>();
    if (!s) throw std::logic_error("the visual-card service was not linked in");
    return s->printer();
}

}  // namespace qelvanto
