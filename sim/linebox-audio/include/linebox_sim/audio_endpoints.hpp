#pragma once
// The USB audio function of simulated line boxes: a capture endpoint that plays a scripted
// line (silence, WAV files, DTMF keys, FSK caller-ID messages, the busy tone) and a playback
// endpoint that keeps what the host sends, decodes DTMF keys from it and can record it. Served on the protocol of
// qv/audio/socket_protocol.hpp, beside a SimServer's HID sockets.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "linebox_sim/server.hpp"

namespace linebox_sim {

class AudioEndpoints {
public:
    // Mute changes go to the boxes' mute-status answers in `server`.
    explicit AudioEndpoints(SimServer& server);
    ~AudioEndpoints();
    AudioEndpoints(const AudioEndpoints&) = delete;
    AudioEndpoints& operator=(const AudioEndpoints&) = delete;

    // Serves the audio function of the box in `slot` under `name`.
    void add(int slot, const std::string& name = "USB Audio Device");
    void remove(int slot);

    // The line script of the slot's capture side, played in order.
    void play_silence(int slot, int ms);
    void play_samples(int slot, const std::vector<std::int16_t>& s);
    bool play_wav(int slot, const std::string& path, std::string* error = nullptr);  // resampled to 8 kHz mono
    void play_dtmf(int slot, const std::string& digits);
    // A caller-ID message (Bell 202 FSK, multiple-data-message format): date-time
    // "MMDDHHMM", number and name.
    void play_caller_id(int slot, const std::string& datetime, const std::string& number, const std::string& name);
    std::size_t script_samples(int slot);
    // The exchange's busy tone: whenever the script has nothing left, the line carries a
    // tone of `hz` switched on for on_ms and off for off_ms (instead of silence) until
    // stop_busy. Peak amplitude in sample units.
    static constexpr int kBusyAmplitude = 8000;
    void play_busy(int slot, int hz, int on_ms, int off_ms, int amplitude = kBusyAmplitude);
    void stop_busy(int slot);

    // Sends n frames (20 ms, 320 bytes) of the script, silence once it is empty, to every
    // started capture connection of the slot.
    void send_frames(int slot, int n);
    // True once every frame sent to the slot was handed on by the host (real-time limit).
    bool wait_consumed(int slot, int timeout_ms = 5000);
    // Lockstep time: for each 100 ms tick, that tick's five frames, their consumption, and
    // then the tick report on the HID side.
    void tick(int slot, int n);
    bool capturing(int slot);

    // While held, the playback endpoint keeps what the host plays (it is heard at once) but
    // gives no frame back, as a device whose buffer does not drain; released, it gives them
    // all back in order.
    void hold_playback(int slot, bool on);

    // What the host played into the line, and the DTMF keys in it.
    std::vector<std::int16_t> received(int slot);
    std::string received_dtmf(int slot);
    void clear_received(int slot);
    // Writes what the host plays into the line from now on to a WAV file (8 kHz, mono,
    // 16-bit PCM), replacing a recording under way; stop_recording closes it and gives the
    // samples written (-1 when none was under way).
    bool start_recording(int slot, const std::string& path, std::string* error = nullptr);
    long stop_recording(int slot);
    bool muted(int slot, bool playback);

private:
    struct Conn;
    struct Slot;
    void serve();
    void handle(Slot& s, Conn& c, const std::uint8_t* p, std::size_t n);
    void wake();
    Slot* find(int slot);
    Slot& must(int slot);

    SimServer& server_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Slot>> slots_;
    int wake_fd_ = -1;
    bool stop_ = false;
    std::thread thread_;
};

// Commands of linebox-sim for the audio endpoints (one command line, the selected box):
//   audio                       serve the selected box's audio function
//   silence MS | wav FILE | dtmf DIGITS | cid MMDDHHMM NUMBER [NAME]   add to its line
//   frames N                    send N frames of the line now
//   atick N                     N ticks in lockstep with the line audio
//   heard                       the DTMF keys the box received so far
//   busy FREQ ON_MS OFF_MS [AMPLITUDE] | busy off   the busy cadence once the script is empty
//   record FILE | record stop   write what the box receives to a WAV file / close it
// Returns false when the line is no audio command; else `reply` holds the answer line.
bool audio_command(AudioEndpoints& audio, int slot, const std::string& line, std::string& reply);

}  // namespace linebox_sim
