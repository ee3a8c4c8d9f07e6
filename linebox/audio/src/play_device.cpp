#include "linebox/audio/play_device.hpp"

#include <cstring>

namespace linebox::audio {

namespace {
constexpr int kOffHook = 3;
const std::uint8_t kSilence[kFrameBytes] = {};
}  // namespace

AudioPlayDevice::AudioPlayDevice(qv::audio::Port* port, LogFn log) : port_(port), log_(std::move(log)) {}

AudioPlayDevice::~AudioPlayDevice() { wavClose(); }

void AudioPlayDevice::log(int level, const std::string& text) {
    if (log_) log_(level, log_name_ + " " + text);
}

bool AudioPlayDevice::wavOpen(const std::string& name, int number) {
    wavClose();
    std::lock_guard lk(lock_);
    log_name_ = "play." + std::to_string(number);
    log(kTrace, "++ wavOpen");
    play_device_name_ = name;
    ring_.clear();
    ++gen_;
    qv::audio::Port& port = port_ ? *port_ : qv::audio::system_port();
    // Only the name that pairing confirmed opens a device: no fallback to another one.
    bool found = false;
    if (!name.empty())
        for (auto& e : port.endpoints(qv::audio::Direction::playback)) {
            log(kTrace, "++playname=" + e.name);
            if (e.name == name) {
                found = true;
                break;
            }
        }
    if (!found) {
        log(kError, "++cant find the play device");
        return false;
    }
    stream_ = port.open_playback(name, [this](std::uintptr_t tag) { on_done(tag); });
    if (!stream_) {
        log(kError, failed_line("outopen", 1) + " " + port.last_error());
        return false;
    }
    ring_.clear();
    digits_.clear();
    open_ = true;
    return true;
}

void AudioPlayDevice::wavClose() {
    std::unique_ptr<qv::audio::PlaybackStream> s;
    {
        std::lock_guard lk(lock_);
        if (!stream_) return;
        log(kTrace, "++");
        // Completions that are under way see a closed device and queue nothing more.
        open_ = false;
        s = std::move(stream_);
    }
    s->reset();
    s.reset();
    std::lock_guard lk(lock_);
    ring_.clear();
    ++gen_;
    voice_.reset();
    tone_length_ = tone_offset_ = 0;
    digits_.clear();
    dtmf_active_ = false;
    priming_ = false;
}

bool AudioPlayDevice::play_frame_locked(const std::uint8_t* frame) {
    if (!open_ || !stream_ || ring_.is_full() || current_line_state() != kOffHook) return false;
    int slot = ring_.write_index();
    std::memcpy(ring_.write_slot().data(), frame, kFrameBytes);
    ring_.advance_write();
    return stream_->write(ring_.slot(slot).data(), kFrameBytes, tag_for(slot));
}

bool AudioPlayDevice::wavPlayFrame(const std::uint8_t* frame) {
    std::lock_guard lk(lock_);
    return play_frame_locked(frame);
}

int AudioPlayDevice::senddtmf(const std::string& digits) {
    std::lock_guard lk(lock_);
    digits_.push_back(digits);
    if (dtmf_active_) return 0;
    if (!open_ || current_line_state() != kOffHook) {
        // Nothing can go out: keep no voice and no flag that would swallow later strings.
        digits_.clear();
        log(kError, "++ cant send dtmf, device closed or line not hookoff");
        return -1;
    }
    dtmf_active_ = true;
    priming_ = true;
    if (digits.size() > kMaxDigits) {
        log(kError, "++cant create tonevoice");
        digits_.clear();
        dtmf_active_ = false;
        priming_ = false;
        return -1;
    }
    voice_ = std::make_unique<CToneVoice>(digits, kToneMs, kGapMs, kAmplitude, kTwist);
    digits_.pop_front();
    tone_length_ = voice_->byte_length();
    tone_offset_ = 0;
    play_frame_locked(kSilence);
    while (!ring_.is_full() && tone_offset_ < tone_length_ / 2 && current_line_state() == kOffHook) {
        if (!play_frame_locked(voice_->bytes() + tone_offset_)) break;
        tone_offset_ += kFrameBytes;
    }
    priming_ = false;
    log(kTrace, "++ create tonevoice state=" + std::to_string(current_line_state()));
    return 0;
}

void AudioPlayDevice::stop_dtmf() {
    std::lock_guard lk(lock_);
    voice_.reset();
    tone_length_ = tone_offset_ = 0;
    dtmf_active_ = false;
}

void AudioPlayDevice::handle_dtmf_tone() {
    if (voice_ && tone_length_ - tone_offset_ >= kFrameBytes && current_line_state() == kOffHook) {
        if (play_frame_locked(voice_->bytes() + tone_offset_)) tone_offset_ += kFrameBytes;
        return;
    }
    if (!digits_.empty() && tone_offset_ == tone_length_ && current_line_state() == kOffHook) {
        std::string next = digits_.front();
        voice_.reset();
        if (next.size() > kMaxDigits) {
            log(kError, "++cant create tonevoice");
            digits_.pop_front();
            return;
        }
        voice_ = std::make_unique<CToneVoice>(next, kToneMs, kGapMs, kAmplitude, kTwist);
        tone_length_ = voice_->byte_length();
        tone_offset_ = 0;
        dtmf_active_ = true;
        if (tone_length_ >= kFrameBytes && play_frame_locked(voice_->bytes())) tone_offset_ += kFrameBytes;
        digits_.pop_front();
    }
}

void AudioPlayDevice::on_done(std::uintptr_t tag) {
    bool call_end = false;
    {
        std::lock_guard lk(lock_);
        if (!open_) return;
        // A header that was at the device when the ring was cleared: it no longer counts.
        if ((tag >> 8) != (gen_ & (~std::uintptr_t{0} >> 8))) return;
        if (static_cast<int>(tag & 0xff) == ring_.read_index()) ring_.advance_read();
        if (!ring_.is_full() && !priming_) {
            if (current_line_state() == kOffHook) {
                handle_dtmf_tone();
            } else {
                log(kTrace, "line is not hookoff");
                digits_.clear();
                ring_.clear();
                ++gen_;
                priming_ = true;
            }
        }
        if (ring_.is_empty() && dtmf_active_) {
            log(kTrace, "is empty");
            voice_.reset();
            tone_length_ = tone_offset_ = 0;
            dtmf_active_ = false;
            call_end = true;
        }
    }
    // Outside the player lock: the owner fires its event from here and may send again.
    if (call_end) handle_call_end();
}

}  // namespace linebox::audio
