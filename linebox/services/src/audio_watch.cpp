/*
 * Restarts a capture that has gone quiet and moves the default playback choice off the box.
 * Incoming frames are counted under a mutex; after kTicks ticks the count is compared with
 * kMinFrames, and too few lead to a reopen or restart through the capture link before counting
 * starts again. The other half edits stored sound settings that name the box and works only with a
 * store supplied by its caller.
 */
#include "linebox/services/audio_watch.hpp"

#include <exception>

namespace linebox::services {

using linebox::audio::kError;

AudioStallCheck::AudioStallCheck(CaptureLink& capture, linebox::audio::LogFn log)
    : cap_(capture), log_(std::move(log)) {}

void AudioStallCheck::count_frame() {
    std::lock_guard lk(m_);
    ++frames_;
}

int AudioStallCheck::frames() {
    std::lock_guard lk(m_);
    return frames_;
}

void AudioStallCheck::on_tick() {
    if (++ticks_ < kTicks) return;
    ticks_ = 0;
    check();
}

void AudioStallCheck::check() {
    try {
        if (!cap_.capturing()) return;
        int n = frames();
        if (n < kMinFrames) {
            if (log_) log_(kError, "audio callback num=" + std::to_string(n));
            // A box that is gone gets no reopen and so no alarm. Outside work mode 2 the restart
            // follows even when the reopen failed.
            if (!cap_.box_gone() && !cap_.reopen()) cap_.alarm_reopen_failed();
            if (cap_.work_mode() != 2) cap_.restart();
        }
        // Zeroed last, so frames arriving during a reopen do not count toward the next check.
        std::lock_guard lk(m_);
        frames_ = 0;
    } catch (const std::exception& e) {
        if (log_) log_(kError, std::string("++reopen_audio_device ") + e.what());
    } catch (...) {
        if (log_) log_(kError, "++reopen_audio_device");
    }
}

DefaultDeviceStore* system_default_device_store() { return nullptr; }

void set_default_audio_device(const std::vector<std::string>& outputs, const std::string& box,
                              DefaultDeviceStore* store, const linebox::audio::LogFn& log) {
    auto fail = [&](const std::string& what, long code) {
        if (log) log(kError, "++" + what + " " + std::to_string(code));
    };
    if (outputs.size() < 2 || !store) return;
    std::string other;
    for (const auto& n : outputs)
        if (n != box) {
            other = n;
            break;
        }
    long err = 0;
    if (!store->open(err)) {
        fail("open regedit is failed", err);
        return;
    }
    if (!store->get_dword("SetupPreferredAudioDevicesCount") &&
        !store->set_dword("SetupPreferredAudioDevicesCount", 100, err))
        fail("RegSetValueExPreferredAudi failed", err);

    struct { const char* name; const char* create_failed; const char* replace_failed; } values[] = {
        {"Playback", "RegSetValueEx failed", "RegSetValueExa failed"},
        {"DefaultDevice", "RegSetValueExb failed", "RegSetValueExb failed"},
    };
    // A missing value is created, one naming the box is replaced, and one naming another device
    // stays.
    for (const auto& v : values) {
        auto cur = store->get_text(v.name);
        if (!cur) {
            fail("RegQueryValueEx failed", 0);
            if (!store->set_text(v.name, other, err)) fail(v.create_failed, err);
        } else if (*cur == box) {
            if (!store->set_text(v.name, other, err)) fail(v.replace_failed, err);
        }
    }
    store->close();
}

}  // namespace linebox::services
