#include "linebox/audio/mic_device.hpp"

#include <cstring>

namespace linebox::audio {

CaptureDevice::CaptureDevice(qv::audio::Port* port, LogFn log) : port_(port), log_(std::move(log)) {}

CaptureDevice::~CaptureDevice() = default;  // the flavours close in their destructors

void CaptureDevice::log(int level, const std::string& text) {
    if (log_) log_(level, log_name_ + " " + text);
}

bool CaptureDevice::mic_open(const std::string& name, int number) {
    mic_close();
    std::lock_guard lk(m_);
    log_name_ = "mic." + std::to_string(number);
    // Only a name that pairing confirmed is opened; an empty one never means "any device".
    if (name.empty()) return false;
    audio_device_name_ = name;
    log(kTrace, "++, audio_device_name_ = " + name + " ,instance = " + std::to_string(number));
    qv::audio::Port& port = port_ ? *port_ : qv::audio::system_port();
    std::string chosen = choose(port.endpoints(qv::audio::Direction::capture));
    if (chosen.empty()) {
        log(kError, "++, can't find  audio device name: : " + audio_device_name_);
        return false;
    }
    stream_ = port.open_capture(chosen, [this](const std::uint8_t* d, std::size_t n, bool silent) {
        on_packet(d, n, silent);
    });
    if (!stream_) {
        log(kError, "++, open capture failed " + port.last_error());
        return false;
    }
    open_ = true;
    return true;
}

bool CaptureDevice::mic_start_record() {
    std::lock_guard lk(m_);
    if (!stream_) return false;
    if (recording_) return true;
    log(kTrace, "++");
    fill_ = 0;
    recording_ = true;
    if (!stream_->start()) {
        recording_ = false;
        log(kError, "++, mic start failed");
        return false;
    }
    return true;
}

void CaptureDevice::mic_stop_record() {
    std::lock_guard lk(m_);
    if (!stream_ || !recording_) return;
    log(kTrace, "++");
    recording_ = false;
    // Returns once the delivery thread is out of the callback: nothing arrives after this.
    stream_->stop();
    fill_ = 0;
}

void CaptureDevice::mic_close() {
    mic_stop_record();
    std::unique_ptr<qv::audio::CaptureStream> s;
    {
        std::lock_guard lk(m_);
        s = std::move(stream_);
        open_ = false;
    }
    s.reset();  // joins the delivery thread
}

bool CaptureDevice::mic_is_open() { return open_.load(); }

void CaptureDevice::on_packet(const std::uint8_t* data, std::size_t bytes, bool silent) {
    if (!recording_) return;
    if (silent) {
        log(kError, "++,  AUDCLNT_BUFFERFLAGS_SILENT");
        return;
    }
    while (bytes > 0 && recording_) {
        std::size_t n = std::min(bytes, kFrameBytes - fill_);
        std::memcpy(frame_.data() + fill_, data, n);
        fill_ += n;
        data += n;
        bytes -= n;
        if (fill_ == kFrameBytes) {
            fill_ = 0;
            try {
                handle_record_wave(frame_.data(), kFrameBytes);
            } catch (...) {
                log(kFault, "++, handle_record_wave() happend except!!!");
            }
        }
    }
}

namespace {
std::string cut_at_paren(const std::string& s) {
    auto p = s.find(')');
    return p == std::string::npos ? s : s.substr(0, p);
}
}  // namespace

std::string AudioMicDevice::choose(const std::vector<qv::audio::Endpoint>& eps) {
    audio_device_name_ = cut_at_paren(audio_device_name_);
    for (auto& e : eps) {
        log(kTrace, "++" + e.name);
        if (cut_at_paren(e.name) == audio_device_name_) {
            log(kTrace, "++, find  audio device  " + e.name + " stemp name=" + cut_at_paren(e.name) +
                            "  audio name= " + audio_device_name_);
            return e.name;
        }
    }
    if (audio_device_name_.empty()) return {};
    for (auto& e : eps)
        if (e.name.find(audio_device_name_) != std::string::npos) {
            log(kTrace, "++, find  audio deviceb  " + e.name);
            return e.name;
        }
    return {};
}

std::string Vista_audio::choose(const std::vector<qv::audio::Endpoint>& eps) {
    for (auto& e : eps) {
        log(kTrace, "++, audio_device_name = " + e.name);
        if (e.name == audio_device_name_) return e.name;
    }
    return {};
}

}  // namespace linebox::audio
