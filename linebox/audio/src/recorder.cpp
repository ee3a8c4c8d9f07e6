#include "linebox/audio/recorder.hpp"

extern "C" {
#include <bcg729/encoder.h>
}
#include <fcntl.h>
#include <lame/lame.h>
#include <speex/speex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "linebox/audio/g711.hpp"
#include "qv/fs.hpp"

namespace linebox::audio {

struct Recorder::SpeexBitsBox {
    SpeexBits bits;
};

namespace {

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::string result_text(int code) {
    const char* t;
    switch (code) {
        case -4: t = " : 非法参数"; break;
        case -10: t = " : 未能创建目录"; break;
        case -11: t = " : 未能创建录音文件"; break;
        case -12: t = " : 不支持的语音编码"; break;
        case -13: t = " : 设备忙"; break;
        default: t = " : 未定义的错误码"; break;
    }
    return std::to_string(code) + t;
}

// The order in which the encoders run on each frame: every coder of the list, each once.
constexpr Coder kEncoderOrder[] = {kCoderLinear, kCoderAlaw, kCoderUlaw, kCoderG729, kCoderSpeex, kCoderMp3};
static_assert(std::size(kEncoderOrder) == kCoders.size());
static_assert([] {
    for (Coder c : kEncoderOrder)
        if (!is_known_coder(c)) return false;
    return true;
}());

std::string system_error(int err) { return "lasterr=" + std::to_string(err) + ":" + std::strerror(err); }

// Creates every missing folder before the file name. Returns 0, or the errno of the first
// folder that could not be made. A drive part ("C:") and empty parts are skipped.
int make_folders(const std::string& path) {
    std::size_t pos = 0;
    while ((pos = path.find('/', pos)) != std::string::npos) {
        std::string part = path.substr(0, pos);
        std::string last = part.substr(part.rfind('/') == std::string::npos ? 0 : part.rfind('/') + 1);
        ++pos;
        if (last.empty() || (last.size() == 2 && last[1] == ':')) continue;
        struct stat st;
        if (::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

}  // namespace

std::vector<std::uint8_t> wav_header(int tag, std::uint32_t L) {
    std::vector<std::uint8_t> h(58, 0);
    const unsigned bits = tag == 1 ? 16 : 8;
    std::memcpy(&h[0], "RIFF", 4);
    put32(&h[4], L + 50);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    put32(&h[16], 18);
    put16(&h[20], static_cast<std::uint16_t>(tag));
    put16(&h[22], 1);
    put32(&h[24], 8000);
    put32(&h[28], 8000 * bits / 8);
    put16(&h[32], static_cast<std::uint16_t>(bits / 8));
    put16(&h[34], static_cast<std::uint16_t>(bits));
    put16(&h[36], 0);
    std::memcpy(&h[38], "fact", 4);
    put32(&h[42], 4);
    put32(&h[46], L);
    std::memcpy(&h[50], "data", 4);
    put32(&h[54], L);
    return h;
}

std::vector<std::uint8_t> speex_header(std::uint32_t L) {
    static const std::uint8_t kExtra[14] = {0x00, 0x01, 0x01, 0x00, 0x03, 0x00, 0x00,
                                            0x00, 0xF4, 0x01, 0x03, 0x00, 0x00, 0x00};
    std::vector<std::uint8_t> h(72, 0);
    std::memcpy(&h[0], "RIFF", 4);
    put32(&h[4], L + 64);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    put32(&h[16], 32);
    put16(&h[20], 0xA109);
    put16(&h[22], 1);
    put32(&h[24], 8000);
    put32(&h[28], 1000);
    put16(&h[32], 20);
    put16(&h[34], 16);
    put16(&h[36], 14);
    std::memcpy(&h[38], kExtra, 14);
    std::memcpy(&h[52], "fact", 4);
    put32(&h[56], 4);
    put32(&h[60], L * 8);
    std::memcpy(&h[64], "data", 4);
    put32(&h[68], L);
    return h;
}

Recorder::Recorder(RecorderHost& host)
    : host_(host), encode_buffer_(kFrameBytes + kMp3Limit), stream_out_(kFrameBytes + kMp3Limit) {}

Recorder::~Recorder() {
    stop_record(false);
    std::lock_guard lk(lock_);
    teardown_speex();
    if (g729_) closeBcg729EncoderChannel(g729_);
    if (lame_) lame_close(lame_);
}

bool Recorder::setup_g729() {
    // Set up afresh for each recording; the old channel is closed first so none leaks.
    if (g729_) closeBcg729EncoderChannel(g729_);
    g729_ = initBcg729EncoderChannel(0);
    g729_ready_ = g729_ != nullptr;
    if (!g729_ready_) host_.log(kFault, "++, happend except!!! g729 setup");
    return g729_ready_;
}

bool Recorder::setup_speex() {
    if (!bits_) bits_ = std::make_unique<SpeexBitsBox>();
    speex_bits_init(&bits_->bits);
    speex_ = speex_encoder_init(&speex_nb_mode);
    if (!speex_) {
        speex_bits_destroy(&bits_->bits);
        host_.log(kFault, "++, happend except!!! speex setup");
        return false;
    }
    spx_int32_t rate = 8000, bitrate = 8000;
    speex_encoder_ctl(speex_, SPEEX_SET_SAMPLING_RATE, &rate);
    speex_encoder_ctl(speex_, SPEEX_SET_BITRATE, &bitrate);
    speex_reinit_ = false;
    return true;
}

void Recorder::teardown_speex() {
    if (speex_reinit_) return;
    if (speex_) speex_encoder_destroy(speex_);
    speex_ = nullptr;
    speex_bits_destroy(&bits_->bits);
    speex_reinit_ = true;
}

bool Recorder::setup_mp3() {
    lame_ = lame_init();
    if (!lame_) {
        host_.log(kFault, "++, happend except!!! mp3 setup");
        return false;
    }
    id3tag_init(lame_);
    lame_set_findReplayGain(lame_, 1);
    lame_set_num_channels(lame_, 1);
    lame_set_in_samplerate(lame_, 8000);
    lame_set_quality(lame_, 9);
    lame_set_brate(lame_, 8);
    if (lame_init_params(lame_) < 0) {
        lame_close(lame_);
        lame_ = nullptr;
        host_.log(kFault, "++, happend except!!! mp3 init params");
        return false;
    }
    mp3_ready_ = true;
    return true;
}

std::size_t Recorder::close_mp3(std::vector<std::uint8_t>& out) {
    std::size_t n = 0;
    if (lame_) {
        int r = lame_encode_flush(lame_, encode_buffer_.data() + kFrameBytes, static_cast<int>(kMp3Limit));
        if (r > 0) {
            n = static_cast<std::size_t>(r);
            if (file_coder_ == kCoderMp3 && fd_ >= 0) write_file(encode_buffer_.data() + kFrameBytes, n);
            if (stream_coder_ == kCoderMp3) out.assign(encode_buffer_.begin() + kFrameBytes, encode_buffer_.begin() + kFrameBytes + static_cast<long>(n));
        }
        lame_close(lame_);
        lame_ = nullptr;
    }
    mp3_ready_ = false;
    return n;
}

void Recorder::log_write_error() { host_.log(kError, "++,  write except!!!" + system_error(errno)); }

bool Recorder::write_file(const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            write_failed_ = true;
            log_write_error();
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool Recorder::write_at_start(const std::vector<std::uint8_t>& h) {
    if (::pwrite(fd_, h.data(), h.size(), 0) == static_cast<ssize_t>(h.size())) return true;
    write_failed_ = true;
    log_write_error();
    return false;
}

namespace {
// Every second of audio the header states the length so far, so that a process that dies
// during a recording leaves a file that players read up to about its last second.
constexpr int kHeaderRefreshFrames = 50;
}  // namespace

void Recorder::refresh_header() {
    const int fc = file_coder_;
    const std::size_t header = fc == kCoderSpeex ? 72 : 58;
    if (fc == kCoderG729 || fc == kCoderMp3 || fc == kCoderNone) return;  // bare streams
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < static_cast<off_t>(header)) return;
    const auto L = static_cast<std::uint32_t>(at - static_cast<off_t>(header));
    if (fc == kCoderSpeex)
        write_at_start(speex_header(L));
    else
        write_at_start(wav_header(fc == kCoderAlaw ? 6 : fc == kCoderUlaw ? 7 : 1, L));
}

int Recorder::record_file(const char* path, int coder) {
    host_.log(kTrace, "++");
    const int mode = host_.work_mode();
    if (mode == 1) coder = kCoderLinear;
    const std::string call = std::string("tlink_record_file( \"") + (path ? path : "") + "\" ," + std::to_string(coder);
    int result = 0;
    bool start_capture = false;
    {
        // Held from the file's creation to the end of the queue flush, so that no live frame
        // gets into the file ahead of the queued ones.
        std::lock_guard lk(lock_);
        if (file_coder_ != kCoderNone) {
            result = -13;
            host_.log(kError, call + " ) failed ,current coder = " + std::to_string(file_coder_.load()) + result_text(result));
        } else if (!path || !*path) {
            result = -4;
            host_.log(kError, call + " ) failed " + result_text(result));
        } else if (!is_known_coder(coder)) {
            // Checked before anything is created, so no file is left behind.
            result = -12;
            host_.log(kError, call + " ) failed, " + result_text(result));
        } else {
            record_file_name_ = path;
            const std::string native = qv::native_path(path);
            int dir_err = make_folders(native);
            int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) {
                int err = errno;
                result = dir_err ? -10 : -11;
                host_.log(kError, call + " ) can't Createfile, " + system_error(dir_err ? dir_err : err));
            } else {
                fd_ = fd;
                write_failed_ = false;
                frames_since_header_ = 0;
                bool header = true;
                switch (coder) {
                    case kCoderAlaw: header = write_file(wav_header(6, 0).data(), 58); break;
                    case kCoderLinear: header = write_file(wav_header(1, 0).data(), 58); break;
                    case kCoderUlaw: header = write_file(wav_header(7, 0).data(), 58); break;
                    case kCoderSpeex:
                        if (speex_reinit_) setup_speex();
                        header = write_file(speex_header(0).data(), 72);
                        break;
                    case kCoderG729:
                        if (!g729_ready_) setup_g729();
                        break;
                    case kCoderMp3:
                        if (!mp3_ready_) setup_mp3();
                        break;
                }
                if (header) {
                    file_coder_ = coder;
                } else {
                    // Nothing can be written (a full disk): no recording, and no file
                    // without even its header left behind.
                    const int err = errno;
                    ::close(fd_);
                    fd_ = -1;
                    ::unlink(native.c_str());
                    result = -11;
                    host_.log(kError, call + " ) can't write the file, " + system_error(err));
                }
            }
        }
        if (mode == 1 && fd_ >= 0) {
            while (!queue_.is_empty()) {
                write_file(queue_.read_slot().buffer(), kFrameBytes);
                queue_.advance_read();
            }
        } else {
            start_capture = !host_.opening();
        }
    }
    // Outside the lock: starting capture may wait for the capture thread, which takes it.
    if (start_capture) host_.start_capture();
    return result;
}

int Recorder::record_stream(int coder) {
    host_.log(kTrace, "++");
    bool start_capture = false;
    {
        std::lock_guard lk(lock_);
        if (stream_coder_ != kCoderNone) {
            host_.log(kError, "tlink_record_stream( " + std::to_string(coder) + " ) failed, " + ", current coder = " +
                                  std::to_string(stream_coder_.load()) + " ," + result_text(-13));
            return -13;
        }
        switch (coder) {
            case kCoderAlaw:
            case kCoderLinear:
            case kCoderUlaw: start_capture = true; break;
            case kCoderG729:
                if (!g729_ready_) setup_g729();
                break;
            case kCoderSpeex:
                if (speex_reinit_) setup_speex();
                break;
            case kCoderMp3:
                if (!mp3_ready_) setup_mp3();
                break;
            default: return -12;
        }
        stream_coder_ = coder;
    }
    if (start_capture) host_.start_capture();
    return 0;
}

int Recorder::stop_record(bool stop_capture) {
    host_.log(kTrace, "++");
    std::vector<std::uint8_t> flushed;
    bool file_incomplete = false;
    {
        std::lock_guard lk(lock_);
        const int fc = file_coder_, sc = stream_coder_;
        g729_ready_ = false;
        for (int c : {fc, sc}) {
            if (c == kCoderSpeex) teardown_speex();
            if (c == kCoderMp3 && mp3_ready_) close_mp3(flushed);
        }
        file_coder_ = kCoderNone;
        stream_coder_ = kCoderNone;
        if (fd_ >= 0) {
            off_t size = ::lseek(fd_, 0, SEEK_END);
            if (fc == kCoderSpeex) {
                write_at_start(speex_header(static_cast<std::uint32_t>(size > 72 ? size - 72 : 0)));
            } else if (fc != kCoderG729 && fc != kCoderMp3) {
                int tag = fc == kCoderAlaw ? 6 : fc == kCoderUlaw ? 7 : 1;
                write_at_start(wav_header(tag, static_cast<std::uint32_t>(size > 58 ? size - 58 : 0)));
            }
            // The final header and the close count as writes too.
            if (::close(fd_) != 0) write_failed_ = true;
            file_incomplete = write_failed_;
            fd_ = -1;
        }
    }
    // Outside the lock: the last MP3 bytes go out and the capture thread is stopped.
    if (!flushed.empty()) host_.voice_data(flushed.data(), flushed.size());
    if (stop_capture) host_.stop_capture();
    return file_incomplete ? -1 : 0;
}

void Recorder::clear_queue() {
    std::lock_guard lk(lock_);
    queue_.clear();
}

int Recorder::queued_frames() {
    std::lock_guard lk(lock_);
    return queue_.size();
}

void Recorder::reset_for_open() {
    std::lock_guard lk(lock_);
    teardown_speex();
}

std::size_t Recorder::encode(int coder, const std::int16_t* s, std::uint8_t* out) {
    switch (coder) {
        case kCoderLinear: std::memcpy(out, s, kFrameBytes); return kFrameBytes;
        case kCoderAlaw:
            for (std::size_t i = 0; i < 160; ++i) out[i] = alaw_encode(s[i]);
            return 160;
        case kCoderUlaw:
            for (std::size_t i = 0; i < 160; ++i) out[i] = alaw_to_ulaw(alaw_encode(s[i]));
            return 160;
        case kCoderG729: {
            if (!g729_) return 0;
            std::uint8_t n1 = 0, n2 = 0;
            bcg729Encoder(g729_, s, out, &n1);
            bcg729Encoder(g729_, s + 80, out + n1, &n2);
            return static_cast<std::size_t>(n1) + n2;
        }
        case kCoderSpeex: {
            if (speex_reinit_ || !speex_) return 0;
            speex_bits_reset(&bits_->bits);
            speex_encode_int(speex_, const_cast<std::int16_t*>(s), &bits_->bits);
            int n = speex_bits_write(&bits_->bits, reinterpret_cast<char*>(out), static_cast<int>(kFrameBytes));
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        case kCoderMp3: {
            if (!lame_) return 0;
            int pcm[160];
            for (std::size_t i = 0; i < 160; ++i) pcm[i] = s[i] * 65536;
            std::uint8_t* mp3 = encode_buffer_.data() + kFrameBytes;
            int n = lame_encode_buffer_int(lame_, pcm, pcm, 160, mp3, static_cast<int>(kMp3Limit));
            if (n <= 0) return 0;
            std::memmove(out, mp3, static_cast<std::size_t>(n));
            return static_cast<std::size_t>(n);
        }
    }
    return 0;
}

void Recorder::tool_and_record(const std::uint8_t* frame, std::size_t length, const ToolFn& tool) {
    std::uint8_t copy[kFrameBytes];
    const std::size_t n = std::min(length, kFrameBytes);
    std::memcpy(copy, frame, n);
    auto run_tool = [&] {
        if (!tool) return;
        try {
            tool(copy, n);
        } catch (...) {
            host_.log(kFault, "++, handle_tool_wav() happend except!!!");
        }
    };
    if (agc_closed_) {
        write_wav(copy, n);
        run_tool();
    } else {
        run_tool();
        write_wav(copy, n);
    }
}

void Recorder::write_wav(const std::uint8_t* frame, std::size_t length) {
    std::size_t stream_bytes = 0;
    {
        std::lock_guard lk(lock_);
        if (host_.work_mode() != 2 && fd_ < 0) {
            if (queue_.is_full() && host_.ring_count() < 4) queue_.advance_read();
            if (!queue_.is_full()) {
                std::size_t n = std::min(length, kFrameBytes);
                std::uint8_t* slot = queue_.write_slot().buffer();
                std::memcpy(slot, frame, n);
                // A short last frame is stored whole: the rest of the slot is silence, not
                // what an older frame left there.
                std::memset(slot + n, 0, kFrameBytes - n);
                queue_.advance_write();
            }
        }
        if (length != kFrameBytes) return;
        std::int16_t s[160];
        std::memcpy(s, frame, kFrameBytes);
        const int fc = file_coder_, sc = stream_coder_;
        for (int c : kEncoderOrder) {
            if (fc != c && sc != c) continue;
            try {
                // MP3 output can be large: it is coded straight into the stream buffer's room.
                std::uint8_t* out = c == kCoderMp3 ? stream_out_.data() : encode_buffer_.data();
                std::size_t n = encode(c, s, out);
                if (n == 0) continue;
                if (fc == c && fd_ >= 0) {
                    write_file(out, n);
                    if (++frames_since_header_ >= kHeaderRefreshFrames) {
                        frames_since_header_ = 0;
                        refresh_header();
                    }
                }
                if (sc == c) {
                    if (out != stream_out_.data()) std::memcpy(stream_out_.data(), out, n);
                    stream_bytes = n;
                }
            } catch (...) {
                host_.log(kFault, "++, happend except!!!");
            }
        }
    }
    // Event 20 goes out with no lock held, so a callback may stop the recording.
    if (stream_bytes > 0) host_.voice_data(stream_out_.data(), stream_bytes);
}

}  // namespace linebox::audio
