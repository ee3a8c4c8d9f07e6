#pragma once
// Playback into the line through the box's playback endpoint, used for sending DTMF keys.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "linebox/audio/log.hpp"
#include "linebox/audio/tone.hpp"
#include "linebox/audio/wave_buffers.hpp"
#include "qv/audio/port.hpp"

namespace linebox::audio {

class AudioPlayDevice {
public:
    // Longest digit string that is turned into tones; a longer one is refused, since each
    // character may stand for a second of audio.
    static constexpr std::size_t kMaxDigits = 128;

    explicit AudioPlayDevice(qv::audio::Port* port = nullptr, LogFn log = {});
    virtual ~AudioPlayDevice();
    AudioPlayDevice(const AudioPlayDevice&) = delete;
    AudioPlayDevice& operator=(const AudioPlayDevice&) = delete;

    // Opens the playback endpoint whose name equals `name` exactly.
    bool wavOpen(const std::string& name, int number);
    void wavClose();
    bool wavPlayFrame(const std::uint8_t* frame);
    // 0 when the digits were queued or started; -1 when nothing can be sent (device closed,
    // line not off hook, digits that cannot become tones): then nothing stays queued and
    // DTMF active is clear, so the owner clears its own sending flag too.
    int senddtmf(const std::string& digits);
    void stop_dtmf();

    bool wav_is_open() const { return open_.load(); }
    bool dtmf_active() const { return dtmf_active_.load(); }
    const std::string& play_log_name() const { return log_name_; }

protected:
    virtual void handle_call_end() = 0;
    virtual int current_line_state() { return 0; }
    void set_play_port(qv::audio::Port* port) { port_ = port; }
    void set_play_log(LogFn log) { log_ = std::move(log); }

private:
    void on_done(std::uintptr_t tag);
    void handle_dtmf_tone();        // player lock held
    bool play_frame_locked(const std::uint8_t* frame);
    void log(int level, const std::string& text);
    std::uintptr_t tag_for(int slot) const { return (static_cast<std::uintptr_t>(gen_) << 8) | static_cast<std::uintptr_t>(slot); }

    qv::audio::Port* port_;
    LogFn log_;
    std::string log_name_ = "play";
    std::string play_device_name_;
    std::recursive_mutex lock_;  // the player lock
    std::unique_ptr<qv::audio::PlaybackStream> stream_;
    WaveHdrRing ring_;
    std::unique_ptr<CToneVoice> voice_;
    std::size_t tone_length_ = 0;
    std::size_t tone_offset_ = 0;
    std::deque<std::string> digits_;
    std::uint64_t gen_ = 1;  // bumped whenever the ring is cleared: older completions are stale
    std::atomic<bool> open_{false};
    std::atomic<bool> dtmf_active_{false};
    std::atomic<bool> priming_{false};
};

}  // namespace linebox::audio
