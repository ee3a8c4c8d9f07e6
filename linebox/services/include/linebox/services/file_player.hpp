#pragma once
// Playing a sound file into the line: libsndfile decodes it (WAV PCM, A-law, mu-law, MP3,
// FLAC, Ogg), libsamplerate brings it to the line's 8 kHz mono, and a player thread writes
// 20 ms frames into the box's playback endpoint. The end of a file or a failure mid-file is
// posted as a media event that the box's read thread takes from its descriptor.
#include <atomic>
#include <cstdint>
#include <vector>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "linebox/audio/log.hpp"
#include "linebox/services/media_events.hpp"
#include "qv/audio/port.hpp"

namespace linebox::services {

class FileDecoder;

class FilePlayer {
public:
    // Longest file name, in UTF-16 units without its terminating zero.
    static constexpr std::size_t kMaxName = 259;
    // Frames kept at the endpoint ahead of playing (200 ms).
    static constexpr int kAhead = 10;
    // A device that takes no frame back for this long (simulated ms) ends the file with an error.
    static constexpr int kStallMs = 3000;

    // `port` nullptr: the system port. Give the box's mixing port so that DTMF tones and files
    // share one writer.
    explicit FilePlayer(qv::audio::Port* port = nullptr, linebox::audio::LogFn log = {});
    ~FilePlayer();
    FilePlayer(const FilePlayer&) = delete;
    FilePlayer& operator=(const FilePlayer&) = delete;

    // At open: makes the event descriptor. 0, or -1 when it cannot be made (then every
    // operation answers -1).
    int init();
    // At close: stops playback, clears the paused flag, forgets the events.
    void close();
    // The paired playback endpoint; a renderer is the endpoint of exactly this name.
    void set_play_device_name(const std::string& name);

    // Plays the file from its start, stopping what plays now. 0 when playback started.
    int play_file(const std::string& path);
    // Pauses a running playback or resumes a paused one.
    int pause();
    int stop();

    // The read thread's side: the descriptor to poll and one step per readiness. Takes one
    // event (false when none), leaves a completed file paused at its end, stops on an error,
    // and gives the code for the device's play-event handling.
    int event_fd() const;
    bool take_event(int& code);

    bool paused() const { return paused_.load(); }
    bool playing() const { return running_.load(); }
    std::size_t frames_played() const { return frames_.load(); }

private:
    void stop_locked();
    void run(std::uint64_t gen);
    void on_done(std::uintptr_t tag);
    void log(int level, const std::string& text);

    qv::audio::Port* port_;
    linebox::audio::LogFn log_;
    std::mutex play_m_;  // the playback lock: play, pause, stop and the event actions
    std::string play_device_name_;
    std::unique_ptr<MediaEvents> events_;

    std::mutex m_;  // player thread state
    std::condition_variable cv_;
    std::unique_ptr<FileDecoder> decoder_;
    std::unique_ptr<qv::audio::PlaybackStream> stream_;
    std::thread thread_;
    int in_flight_ = 0;
    std::uint64_t gen_ = 0;  // one per played file: late completions and events of older files are told apart
    bool quit_ = false;
    std::atomic<bool> paused_{false};
    std::atomic<bool> running_{false};
    std::atomic<std::size_t> frames_{0};
};

// The whole decode of a file as the player would write it: 8 kHz mono 16-bit samples.
// False when the file cannot be opened or fails mid-way (for tools and tests).
bool decode_for_line(const std::string& path, std::vector<std::int16_t>& out, std::string* error = nullptr);

}  // namespace linebox::services
