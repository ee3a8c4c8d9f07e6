#pragma once
// One open line box (TLinkDevice): the debounced line state on the box's 100 ms tick, the
// events of the line, the caller number (DTMF digits before the first ring, or an FSK
// caller-ID message from the tool object), DTMF keys, and the audio side of the box:
// capture, tone playback, the recorder and the busy-tone detector.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harlo_tkit.h"
#include "linebox/audio/mic_device.hpp"
#include "linebox/audio/play_device.hpp"
#include "linebox/audio/recorder.hpp"
#include "linebox/core/usb_hid.hpp"
#include "linebox/device/hid_links.hpp"
#include "linebox/services/audio_watch.hpp"
#include "linebox/services/busy_tone.hpp"
#include "linebox/services/device_control.hpp"
#include "linebox/services/file_player.hpp"
#include "linebox/services/playback_mixer.hpp"

namespace tlink {

// Where a device gets its tool object. The default loads harlo_tkit.so from the library's
// own folder once; when it is missing the devices run without a tool object.
create_harlo_tkit_fn tool_factory();
// Tests put their own factory in place (nullptr: no tool object at all).
void set_tool_factory(create_harlo_tkit_fn f);
void reset_tool_factory();  // back to loading the library

// The capture flavour: 6 and above the endpoint class, else the wave-in class.
enum class CaptureKind { wave_in, endpoint };
CaptureKind capture_kind_for(int os_major_version);

class TLinkDevice : public HidDevice, private linebox::audio::RecorderHost {
public:
    explicit TLinkDevice(CaptureKind kind = CaptureKind::endpoint, qv::audio::Port* port = nullptr);
    ~TLinkDevice() override;

    // Open and close (the manager's search thread, the caller's threads, unplug).
    void tlink_open(const char* path, std::unique_ptr<IHidConnection> conn, int handle, int work_mode);
    void tlink_close();

    // IBoxDevice slots the tool object calls.
    void handld_dtmf_code(int16_t code) override;
    void handld_cid_reset() override;
    void handld_cid_byte(uint8_t byte) override;
    void handld_crypt_error() override;

    // HidDevice hooks.
    void handle_hid_read(const uint8_t* report, size_t len) override;
    void handle_plug_in() override;
    void handle_plug_out() override;
    bool pair_audio() override;
    bool init_playback() override;
    void release_playback() override;
    void end_playback() override;
    int extra_wait_fd() override;
    void on_extra_wait_fd() override;
    void handle_play_event(int code) override;

    // The per-box operations.
    int32_t tlink_soft_hook_off();
    int32_t tlink_soft_hook_on();
    int32_t tlink_record_file(const char* path, int32_t coder);
    int32_t tlink_record_stream(int32_t coder);
    int32_t tlink_stop_record(bool stop_capture);
    int32_t tlink_set_volume(int32_t volume);
    int32_t tlink_set_Speakervolume(int32_t volume);
    int32_t tlink_get_hang_threshold();
    int32_t tlink_set_hang_threshold(int32_t value);
    int32_t tlink_get_hookoff_threshold();
    int32_t tlink_set_hookoff_threshold(int32_t value);
    int32_t tlink_send_dtmf(const char* digits);
    int32_t tlink_play_file(const char* path);
    int32_t tlink_stop_play();
    int32_t tlink_play_pause();
    int32_t tlink_close_agc(int32_t flag);
    int32_t read_eeprom(uint8_t address, uint8_t* buffer, int32_t length);
    int32_t read_eeprom_image(uint8_t address, uint8_t* buffer, int32_t length);
    int32_t write_eeprom(uint8_t address, const uint8_t* data, int32_t length);
    void set_busy_info(const linebox::services::BusyInfo& info);

    // Events reach the owner through this, in the order raised (held back while the box is
    // opening, see raise); the device itself drops them.
    virtual void fire_event(int32_t code, intptr_t p1 = 0, intptr_t p2 = 0, intptr_t p3 = 0, intptr_t p4 = 0);
    // True once the owner has begun to close: an open that starts then gives up its dialogue.
    virtual bool owner_closing() const { return false; }

    // Accessors.
    int32_t handle() const { return handle_.load(); }
    int32_t line_state() const { return hid_line_state_.load(); }
    int32_t last_line_state() const { return last_line_state_.load(); }
    int32_t ring_count() override { return ring_count_.load(); }
    std::string device_name() const;
    // The box's capture endpoint as pairing confirmed it.
    std::string capture_name() const;
    bool path_in_use(const std::string& path) const;
    bool has_tool() const { return tool_ != nullptr; }
    bool capturing() const;
    bool opening_now() const { return opening_.load(); }
    bool dtmf_sending() const { return control_ && control_->dtmf_sending(); }
    int audio_callback_num();
    // The handle callers may find the box under: -1 until its open has finished, except on
    // the opening thread itself (the open's own steps).
    int32_t published_handle() const;

    // Time of one audio-stall check period in ticks of 100 ms.
    static constexpr uint32_t kAudioCheckMs = 15000;

protected:
    // The capture side calls this for every frame.
    void handle_record_wave(const uint8_t* frame, size_t length);
    void handle_call_end();

private:
    class Capture;
    template <class Mic>
    class CaptureOf;
    class Player;

    // RecorderHost
    int work_mode() override { return get_work_mode(); }
    bool opening() override { return opening_.load(); }
    void start_capture() override;
    void stop_capture() override;
    void voice_data(const uint8_t* bytes, size_t count) override;
    void log(int level, const std::string& text) override;

    void save_tmp_line_state(int32_t raw);
    void tick();
    void handle_line_reset();
    void handle_line_ringing();
    void handle_line_hook_off();
    void handle_line_hang();
    void handle_ring_cancel();
    void set_default_Audio_device();
    void parse_cid_message(std::vector<uint8_t> msg);
    bool command(uint8_t cmd, uint8_t a1 = 0);
    void notice(int32_t code);
    // Every event of the device goes through here: to fire_event at once, or, while an open
    // runs, to the held queue that the open's end (or a close inside it) delivers.
    void raise(int32_t code, intptr_t p1, intptr_t p2, intptr_t p3);
    void hold_events();
    void release_held_events();
    void safe_fire(const char* function, int32_t code, intptr_t p1 = 0, intptr_t p2 = 0, intptr_t p3 = 0);
    void close_steps();

    IHarloTkit* tool_ = nullptr;
    qv::audio::Port* port_ = nullptr;
    // One writer per box: the tone player and the file player are sources of one mixer.
    std::unique_ptr<linebox::services::MixingPort> mix_;
    std::unique_ptr<Capture> mic_;
    std::unique_ptr<Player> play_;
    std::unique_ptr<linebox::services::FilePlayer> file_;
    std::unique_ptr<PlayerEventPump> pump_;
    linebox::audio::Recorder recorder_;
    linebox::services::BusyToneDetector busy_;
    // Play control, DTMF sending, volumes and thresholds; the audio-stall check.
    HidBoxLink box_link_{*this};
    std::unique_ptr<linebox::services::DeviceControl> control_;
    std::unique_ptr<MicCaptureLink> capture_link_;
    std::unique_ptr<linebox::services::AudioStallCheck> stall_;

    mutable std::mutex name_m_;  // device_name_, audio_name_
    std::string device_name_;
    std::string audio_name_;
    std::atomic<int32_t> handle_{-1};
    std::atomic<int32_t> last_line_state_{0};
    std::atomic<int32_t> hid_line_state_{0};
    std::atomic<int32_t> tmp_line_state_{0};
    uint32_t state_elapsed_ms_ = 0;  // read thread only
    uint32_t audio_check_ms_ = 0;    // read thread only
    std::atomic<int32_t> ring_count_{0};

    // The device lock of the caller number.
    std::mutex cid_m_;
    std::vector<uint8_t> cid_bytes_;
    bool cid_complete_ = false;
    std::string dtmf_caller_digits_;

    // Events raised during an open, with their texts or bytes copied: the pointers they were
    // raised with are valid only during the raise.
    struct HeldEvent {
        int32_t code = 0;
        intptr_t p[3] = {0, 0, 0};
        std::string text[3];
        bool has_text[3] = {false, false, false};
        std::vector<uint8_t> data;
    };
    std::mutex held_m_;
    bool holding_ = false;
    std::deque<HeldEvent> held_;

    // Open and close run one at a time; callers wait for an open in progress.
    std::recursive_mutex op_m_;
    std::atomic<bool> opening_{false};
    std::atomic<std::thread::id> opener_{};
    std::atomic<bool> closing_{false};
};

}  // namespace tlink
