#pragma once
// Capture from the box's capture endpoint: 320-byte frames of 8 kHz, 16-bit mono PCM,
// handed to handle_record_wave on the back end's delivery thread.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "linebox/audio/log.hpp"
#include "linebox/audio/wave_buffers.hpp"
#include "qv/audio/port.hpp"

namespace linebox::audio {

class IMicrophone {
public:
    virtual bool mic_open(const std::string& name, int number) = 0;
    virtual bool mic_start_record() = 0;
    virtual void mic_stop_record() = 0;
    virtual void mic_close() = 0;
    virtual bool mic_is_open() = 0;
    virtual ~IMicrophone() = default;
};

// What both capture classes share: the stream, the frame assembly and the recording flag.
// Packets of any size are collected into whole frames; every packet is taken as it comes.
class CaptureDevice : public IMicrophone {
public:
    ~CaptureDevice() override;
    bool mic_open(const std::string& name, int number) override;
    bool mic_start_record() override;
    void mic_stop_record() override;
    void mic_close() override;
    bool mic_is_open() override;

    const std::string& audio_device_name() const { return audio_device_name_; }
    const std::string& mic_log_name() const { return log_name_; }

protected:
    explicit CaptureDevice(qv::audio::Port* port, LogFn log);
    // Called for every captured frame while recording; the frame is valid during the call.
    virtual bool handle_record_wave(const std::uint8_t* frame, std::size_t length) = 0;
    // Picks the endpoint to open from the list; "" when none matches.
    virtual std::string choose(const std::vector<qv::audio::Endpoint>& eps) = 0;
    void log(int level, const std::string& text);
    void set_mic_port(qv::audio::Port* port) { port_ = port; }
    void set_mic_log(LogFn log) { log_ = std::move(log); }
    std::string audio_device_name_;

private:
    void on_packet(const std::uint8_t* data, std::size_t bytes, bool silent);
    qv::audio::Port* port_;
    LogFn log_;
    std::string log_name_ = "mic";
    // Serialises open, start, stop and close. The delivery thread never takes it, so
    // stopping may wait for that thread while holding it.
    std::mutex m_;
    std::unique_ptr<qv::audio::CaptureStream> stream_;
    std::atomic<bool> open_{false};
    std::atomic<bool> recording_{false};
    // Frame assembly, touched only by the delivery thread (and reset while it is stopped).
    std::array<std::uint8_t, kFrameBytes> frame_{};
    std::size_t fill_ = 0;
};

// The wave-input flavour: a stored name matches a device name up to the first ")" of
// each, and failing that a device whose name contains it.
class AudioMicDevice : public CaptureDevice {
public:
    explicit AudioMicDevice(qv::audio::Port* port = nullptr, LogFn log = {}) : CaptureDevice(port, std::move(log)) {}
    ~AudioMicDevice() override { mic_close(); }

protected:
    std::string choose(const std::vector<qv::audio::Endpoint>& eps) override;
};

// The endpoint flavour: exact friendly-name match only.
class Vista_audio : public CaptureDevice {
public:
    explicit Vista_audio(qv::audio::Port* port = nullptr, LogFn log = {}) : CaptureDevice(port, std::move(log)) {}
    ~Vista_audio() override { mic_close(); }

protected:
    std::string choose(const std::vector<qv::audio::Endpoint>& eps) override;
};

}  // namespace linebox::audio
