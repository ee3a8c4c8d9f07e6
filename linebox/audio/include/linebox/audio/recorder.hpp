#pragma once
// Call recording: a file recording and a stream recording (event 20), each with its own
// coder, fed with the captured 320-byte frames; and the pre-record queue that keeps the
// audio from before a recording starts.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "linebox/audio/coders.hpp"
#include "linebox/audio/log.hpp"
#include "linebox/audio/wave_buffers.hpp"

struct bcg729EncoderChannelContextStruct_struct;
struct lame_global_struct;

namespace linebox::audio {

// What the recorder needs of the device that owns it.
class RecorderHost {
public:
    virtual ~RecorderHost() = default;
    virtual int work_mode() = 0;
    virtual int ring_count() = 0;
    virtual bool opening() { return false; }
    virtual void start_capture() {}
    virtual void stop_capture() {}
    // Event 20: the coded bytes, valid during the call only. Never called with a lock held.
    virtual void voice_data(const std::uint8_t* bytes, std::size_t count) = 0;
    virtual void log(int level, const std::string& text) = 0;
};

// The 58-byte header of coders 0, 1 and 100 and the 72-byte header of coder 20.
std::vector<std::uint8_t> wav_header(int format_tag, std::uint32_t data_length);
std::vector<std::uint8_t> speex_header(std::uint32_t data_length);

class Recorder {
public:
    static constexpr int kQueueFrames = 1200;
    static constexpr std::size_t kMp3Limit = 147456;

    explicit Recorder(RecorderHost& host);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // path is UTF-8, either separator. Results: 0, -13, -4, -10, -11 (also when the header
    // cannot be written, a full disk: no file is left), -12.
    int record_file(const char* path, int coder);
    int record_stream(int coder);
    // 0, or -1 when a write to the recording file failed while it ran (a full disk): the file
    // is kept with what it holds and its header finished.
    int stop_record(bool stop_capture);
    // Every captured frame (the recorder's part of the frame path).
    void write_wav(const std::uint8_t* frame, std::size_t length);
    // The tool object and the recorder in the order the agc flag sets: the tool first (it may
    // change the samples, e.g. by gain control) unless the flag is set, then the recorder
    // takes the frame as captured. The frame is copied, so the capture buffer stays as it was.
    using ToolFn = std::function<void(std::uint8_t* frame, std::size_t length)>;
    void tool_and_record(const std::uint8_t* frame, std::size_t length, const ToolFn& tool);
    void set_agc_closed(bool closed) { agc_closed_ = closed; }
    bool agc_closed() const { return agc_closed_.load(); }

    void clear_queue();
    int queued_frames();
    // The device's open: the Speex encoder is set up again before its next use.
    void reset_for_open();

    int file_coder() const { return file_coder_.load(); }
    int stream_coder() const { return stream_coder_.load(); }

private:
    bool setup_g729();
    bool setup_speex();
    void teardown_speex();
    bool setup_mp3();
    std::size_t close_mp3(std::vector<std::uint8_t>& out);  // flushed bytes
    bool write_file(const std::uint8_t* p, std::size_t n);
    bool write_at_start(const std::vector<std::uint8_t>& h);
    // The header of the running file with the length written so far.
    void refresh_header();
    void log_write_error();
    // Runs one coder on the frame; coded bytes land in out.
    std::size_t encode(int coder, const std::int16_t* s, std::uint8_t* out);

    RecorderHost& host_;
    // The record lock: every encoder, the pre-record queue, start and stop.
    std::mutex lock_;
    std::atomic<int> file_coder_{kCoderNone};
    std::atomic<int> stream_coder_{kCoderNone};
    std::atomic<bool> agc_closed_{false};
    int fd_ = -1;
    std::string record_file_name_;
    bool write_failed_ = false;   // a write to the running file failed
    int frames_since_header_ = 0;  // frames written since the header was last brought up to date
    WaveFrameQueue queue_;
    std::vector<std::uint8_t> encode_buffer_;  // 320 bytes, then the MP3 output
    std::vector<std::uint8_t> stream_out_;     // what event 20 carries, fired after unlocking

    bcg729EncoderChannelContextStruct_struct* g729_ = nullptr;
    bool g729_ready_ = false;
    void* speex_ = nullptr;
    struct SpeexBitsBox;
    std::unique_ptr<SpeexBitsBox> bits_;
    bool speex_reinit_ = true;
    lame_global_struct* lame_ = nullptr;
    bool mp3_ready_ = false;
};

}  // namespace linebox::audio
