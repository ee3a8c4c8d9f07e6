// Printing as a device service: PrintUrl copies the address into a print job of its own and
// runs the job on a thread of the object's (page_print.hpp), which the object's shutdown step
// stops: a page still loading, its browser and a pause between copies end at once. The card
// image goes to the object's visual-card printer.
#include <cstdio>
#include <exception>
#include <memory>

#include "plugin/page_print.hpp"
#include "plugin/qelvantopluginAPI.hpp"
#include "plugin/visual_card_printer.hpp"

namespace qelvanto {

namespace {

class PrintService final : public DeviceService {
public:
    explicit PrintService(qelvantopluginAPI& api)
        : api_(api), loader_(make_browser_loader()), spooler_(make_cups_spooler()) {}

    void PrintUrl(const std::string& url) {
        if (!fits_units(url, kPathUnits - 1)) return;
        PagePrintParts parts;
        parts.loader = loader_.get();
        parts.spooler = spooler_.get();
        parts.config_path = ConfigPath();
        parts.card_folder = card_image_folder();
        parts.pause = &clock_pause;
        // The object's card printer, made under its service's lock on first use; it runs the card
        // job in its turn after the operations before it. The job's thread is the object's, so
        // the object outlives it.
        qelvantopluginAPI* api = &api_;
        parts.card = [api](const std::string& path, std::function<void(bool)> done) {
            try {
                return visual_card_printer(*api).print_image(path, std::move(done));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "printing: no card printer: %s\n", e.what());
                return false;
            }
        };
        // Each job has its own copy of the address: a later call never changes an earlier job.
        api_.start_worker([parts = std::move(parts), url](std::stop_token stop) { run_page_print(url, parts, stop); });
    }

private:
    qelvantopluginAPI& api_;
    const std::unique_ptr<PageLoader> loader_;
    const std::unique_ptr<ReceiptSpooler> spooler_;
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
