// The line box as a device service: OpenTLink, Autodial and GetLineState, the object's part in
// the module's line-box session, and the callback through which the library's events reach
// the object that CurrentApi designates.
#include <cstdio>
#include <stdexcept>

#include "plugin/call_line.hpp"
#include "plugin/line_session.hpp"
#include "plugin/qelvantopluginAPI.hpp"

namespace qelvanto {

namespace {

class LineService final : public DeviceService {
public:
    explicit LineService(qelvantopluginAPI& api) : api_(api), calls_(env(api)) {}

    static CallLine::Env env(qelvantopluginAPI& api) {
        CallLine::Env e;
        e.module_dir = GetModuleDirectory();
        e.config_path = ConfigPath();
        e.fire = [&api](const std::string& event, const std::string& text) { api.FireEvent(event, {fb::Variant(text)}); };
        e.window = [&api] { return api.window_handle(); };
        e.post = [&api](std::function<void()> task) { return api.worker().post(std::move(task)); };
        e.box = [] { return line_session().box(); };
        e.digit_timeout = std::chrono::seconds(api.digit_timeout());
        return e;
    }

    bool OpenTLink() {
        // Designated first, so that a box reported while the library opens is not dropped. The
        // page learns of a box through onmessagealert("0"); the result tells it nothing.
        set_current_api(api_);
        const int32_t r = line_session().open(this, &OnLineBoxMessage);
        if (r != TLINK_OK && r != TLINK_ERR_BUSY) std::fprintf(stderr, "OpenTLink: tlink_open gave %d\n", r);
        return true;
    }

    void shutdown() override {
        calls_.shutdown();
        // The library closes with the last object that opened it.
        line_session().leave(this);
    }

    CallLine& calls() { return calls_; }

private:
    qelvantopluginAPI& api_;
    CallLine calls_;
};

std::unique_ptr<DeviceService> make_line_service(qelvantopluginAPI& api, ServiceBinder& bind) {
    auto service = std::make_unique<LineService>(api);
    LineService* s = service.get();
    bind.method("OpenTLink", [s](const fb::VariantList&) { return fb::Variant(s->OpenTLink()); });
    bind.method("Autodial", [s](const fb::VariantList& a) {
        s->calls().autodial(a[0].as_string());
        return fb::Variant();
    });
    bind.property("GetLineState", [s] { return fb::Variant(s->calls().line_state()); });
    return service;
}

const ServiceRegistration registration("line box", &make_line_service);

}  // namespace

CallLine& qelvantopluginAPI::calls() {
    LineService* s = service<LineService>();
    if (!s) throw std::logic_error("the line-box service was not linked in");
    return s->calls();
}

int32_t OnLineBoxMessage(TLINK_HANDLE handle, int32_t code, intptr_t p1, intptr_t, intptr_t, intptr_t) {
    try {
        if (code == TLINK_EVENT_PLUG_IN) line_session().box_plugged_in(handle);
        with_current_api([&](qelvantopluginAPI& api) { api.calls().on_event(handle, code, p1); });
    } catch (...) {
        // Nothing may unwind into the line-box library.
    }
    return 0;
}

}  // namespace qelvanto
