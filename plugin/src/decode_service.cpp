// QR scanning as a device service: StartDecode builds a capture graph and a decoder, the
// grab thread decodes frame after frame, the first text goes to the page as ondecodesuccess
// with a beep and the scan pauses; ContinueDecode resumes it, StopDecode ends it. Every
// thread of the scan is stopped and joined before what it uses is freed.
#include "plugin/call_services.hpp"
#include "plugin/qelvantopluginAPI.hpp"
#include "plugin/qr_scan.hpp"
#include "qv/ini.hpp"

namespace qelvanto {

namespace {

constexpr int kBeepHz = 1800, kBeepMs = 100;

class DecodeService final : public DeviceService {
public:
    explicit DecodeService(qelvantopluginAPI& api) : api_(api) {}

    bool StartDecode() {
        if (scanning_ && !capture_->gone()) return true;
        if (scanning_) StopDecode();  // its camera went away: a new capture replaces it
        if (!alert_sound_override() && !own_sound_) own_sound_ = make_alert_sound();
        auto capture = std::make_unique<CaptureGraph>(qv::video::make_system_backend());
        auto decoder = std::make_unique<QrDecoder>();
        const uintptr_t window = api_.window_handle();
        if (auto text = make_x11_surface(window)) text->show_text("正在启动读卡器...");
        bool ok = capture->init(window, this) && decoder->load(GetModuleDirectory()) &&
                  capture->start(video_device()) && capture->run();
        if (!ok) {
            capture->stop();
            decoder->unload();
            return false;
        }
        capture_ = std::move(capture);
        decoder_ = std::move(decoder);
        scanning_ = true;
        capture_->resume(&FrameCallback);
        return true;
    }

    bool ContinueDecode() {
        if (!scanning_ || capture_->gone()) return false;
        capture_->resume(&FrameCallback);
        return true;
    }

    void StopDecode() {
        if (capture_) {
            if (scanning_) capture_->pause();
            capture_->stop();  // joins the grab thread: nothing decodes after this
            capture_.reset();
        }
        if (decoder_) {
            decoder_->release();
            decoder_->unload();
            decoder_.reset();
        }
        scanning_ = false;
    }

    void shutdown() override { StopDecode(); }

private:
    // On the grab thread, one frame at a time.
    static void FrameCallback(void* owner, const uint8_t* frame, size_t size) {
        auto* self = static_cast<DecodeService*>(owner);
        if (size != kScanFrameBytes) return;
        std::optional<std::string> text = self->decoder_->decode(frame);
        if (!text) return;
        // Paused before the page hears of it, so that a ContinueDecode answering the event
        // is never undone by this pause.
        self->capture_->pause();
        self->api_.FireEvent("ondecodesuccess", {fb::Variant(*text)});
        AlertSound* sound = alert_sound_override();
        if (!sound) sound = self->own_sound_.get();
        if (sound) sound->tone(kBeepHz, kBeepMs);
    }

    static std::string video_device() {
        std::string name = qv::ini_get_string(ConfigPath(), "Parameter", "VideoDevice", "");
        // The setting's field holds 49 characters.
        size_t chars = 0, at = 0;
        while (at < name.size() && chars < kVideoDeviceMax) {
            ++at;
            while (at < name.size() && (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) ++at;
            ++chars;
        }
        return name.substr(0, at);
    }

    qelvantopluginAPI& api_;
    std::unique_ptr<CaptureGraph> capture_;
    std::unique_ptr<QrDecoder> decoder_;
    bool scanning_ = false;
    std::unique_ptr<AlertSound> own_sound_;
};

std::unique_ptr<DeviceService> make_decode_service(qelvantopluginAPI& api, ServiceBinder& bind) {
    auto service = std::make_unique<DecodeService>(api);
    DecodeService* s = service.get();
    bind.method("StartDecode", [s](const fb::VariantList&) { return fb::Variant(s->StartDecode()); });
    bind.method("ContinueDecode", [s](const fb::VariantList&) { return fb::Variant(s->ContinueDecode()); });
    bind.method("StopDecode", [s](const fb::VariantList&) {
        s->StopDecode();
        return fb::Variant();
    });
    return service;
}

const ServiceRegistration registration("decoding", &make_decode_service);

}  // namespace

}  // namespace qelvanto
