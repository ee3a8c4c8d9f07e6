// harlo_tkit.so loaded as the line-box library loads it, fed captured frames, with a device
// that records every call the tool object makes through its table.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spandsp.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harlo_tkit.h"

namespace {

constexpr int kRate = 8000;
constexpr int kFrameSamples = 160;  // 20 ms
using Audio = std::vector<int16_t>;

// One call into the device: slot number and its argument.
struct Call {
    int slot;
    int value;
    bool operator==(const Call&) const = default;
};

class RecordingDevice final : public IBoxDevice {
public:
    int32_t get_work_mode() override { return add({0, 0}), 0; }
    void set_work_mode(int32_t mode) override { add({1, mode}); }
    bool check_box(uint8_t*) override { return add({2, 0}), true; }
    void handld_dtmf_code(int16_t code) override { add({3, code}); }
    void handld_cid_reset() override { add({4, 0}); }
    void handld_cid_byte(uint8_t b) override { add({5, b}); }
    void handld_crypt_error() override { add({6, 0}); }

    std::vector<Call> calls() {
        std::lock_guard<std::mutex> lock(m_);
        return calls_;
    }

private:
    void add(Call c) {
        std::lock_guard<std::mutex> lock(m_);
        calls_.push_back(c);
    }
    std::mutex m_;
    std::vector<Call> calls_;
};

// The library's way in: dlopen by path from the program folder, then the factory by name.
class Tkit : public ::testing::Test {
protected:
    void SetUp() override {
        lib_ = dlopen(QV_OUT_DIR "/harlo_tkit.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
        create_ = reinterpret_cast<create_harlo_tkit_fn>(dlsym(lib_, "create_harlo_tkit"));
        ASSERT_NE(create_, nullptr);
        tool_ = create_(&device_, 0);
        ASSERT_NE(tool_, nullptr);
    }
    void TearDown() override {
        if (tool_) {
            EXPECT_EQ(tool_->release(), 0);
        }
        if (lib_) dlclose(lib_);
    }

    // Feeds audio in 320-byte frames (the last one zero-padded), as the capture side does.
    void feed(const Audio& audio, size_t offset_bytes = 0) {
        std::vector<unsigned char> buf(2 * kFrameSamples + offset_bytes + 2);
        for (size_t at = 0; at < audio.size(); at += kFrameSamples) {
            int16_t frame[kFrameSamples] = {};
            size_t n = std::min<size_t>(kFrameSamples, audio.size() - at);
            std::memcpy(frame, audio.data() + at, 2 * n);
            std::memcpy(buf.data() + offset_bytes, frame, sizeof frame);
            ASSERT_EQ(tool_->process(reinterpret_cast<int16_t*>(buf.data() + offset_bytes), sizeof frame), 0);
        }
    }

    std::vector<int> keys() {
        std::vector<int> out;
        for (const Call& c : device_.calls())
            if (c.slot == 3) out.push_back(c.value);
        return out;
    }

    void* lib_ = nullptr;
    create_harlo_tkit_fn create_ = nullptr;
    RecordingDevice device_;
    IHarloTkit* tool_ = nullptr;
};

Audio silence(int ms) { return Audio(static_cast<size_t>(ms) * kRate / 1000, 0); }

void append(Audio& to, const Audio& more) { to.insert(to.end(), more.begin(), more.end()); }

// Peak amplitude of a sine at `dbm0` (0 dBm0 is 3.14 dB below the 16-bit full scale).
double amplitude(double dbm0) { return 32767.0 * std::pow(10.0, (dbm0 - 3.14) / 20.0); }

// DTMF keys as two sines each, 100 ms on and 100 ms off, made here rather than by spandsp.
Audio own_dtmf(const std::string& keys, double dbm0_per_tone) {
    static const char* rows[4] = {"123A", "456B", "789C", "*0#D"};
    static const double low[4] = {697, 770, 852, 941}, high[4] = {1209, 1336, 1477, 1633};
    const double a = amplitude(dbm0_per_tone);
    Audio out;
    for (char k : keys) {
        int r = -1, c = -1;
        for (int i = 0; i < 4; ++i)
            if (const char* p = std::strchr(rows[i], k)) r = i, c = static_cast<int>(p - rows[i]);
        for (int n = 0; n < kRate / 10; ++n) {
            double t = static_cast<double>(n) / kRate;
            out.push_back(static_cast<int16_t>(std::lround(
                a * (std::sin(2 * M_PI * low[r] * t) + std::sin(2 * M_PI * high[c] * t)))));
        }
        append(out, silence(100));
    }
    return out;
}

Audio spandsp_dtmf(const std::string& keys) {
    dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
    dtmf_tx_put(tx, keys.c_str(), static_cast<int>(keys.size()));
    Audio out;
    int16_t block[kFrameSamples];
    for (int n; (n = dtmf_tx(tx, block, kFrameSamples)) > 0;) out.insert(out.end(), block, block + n);
    dtmf_tx_free(tx);
    return out;
}

// Gaussian noise at `dbm0` (RMS) added in place, saturating.
void add_noise(Audio& audio, double dbm0, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> dist(0.0, amplitude(dbm0) / std::sqrt(2.0));
    for (int16_t& s : audio)
        s = static_cast<int16_t>(std::clamp(s + dist(gen), -32768.0, 32767.0));
}

void scale(Audio& audio, double db) {
    const double f = std::pow(10.0, db / 20.0);
    for (int16_t& s : audio) s = static_cast<int16_t>(std::lround(s * f));
}

// A caller-ID message as it travels on the line: type, length, content, checksum.
std::vector<uint8_t> cid_message(uint8_t type, const std::vector<std::pair<uint8_t, std::string>>& params,
                                 const std::string& sdmf_body = "") {
    std::vector<uint8_t> m = {type, 0};
    for (unsigned char ch : sdmf_body) m.push_back(ch);
    for (const auto& [t, text] : params) {
        m.push_back(t);
        m.push_back(static_cast<uint8_t>(text.size()));
        m.insert(m.end(), text.begin(), text.end());
    }
    m[1] = static_cast<uint8_t>(m.size() - 2);
    uint8_t sum = 0;
    for (uint8_t b : m) sum = static_cast<uint8_t>(sum + b);
    m.push_back(static_cast<uint8_t>(-sum));
    return m;
}

// The FSK audio of one message (without its checksum byte, which the modem side adds).
Audio fsk(int standard, const std::vector<uint8_t>& message) {
    adsi_tx_state_t* tx = adsi_tx_init(nullptr, standard);
    EXPECT_GT(adsi_tx_put_message(tx, message.data(), static_cast<int>(message.size() - 1)), 0);
    Audio out;
    int16_t block[kFrameSamples];
    for (int n; (n = adsi_tx(tx, block, kFrameSamples)) > 0;) out.insert(out.end(), block, block + n);
    adsi_tx_free(tx);
    return out;
}

// What the device must see for each message: a reset, then every byte in order.
std::vector<Call> replay(const std::vector<std::vector<uint8_t>>& messages) {
    std::vector<Call> out;
    for (const auto& m : messages) {
        out.push_back({4, 0});
        for (uint8_t b : m) out.push_back({5, b});
    }
    return out;
}

const std::vector<uint8_t> kCallerId = cid_message(
    0x80, {{0x01, "12311009"}, {0x02, "13800138000"}, {0x07, "ZHANG SAN"}});

// Slot n of a virtual function is its pointer-to-member's value 1 + 8n (Itanium C++ ABI).
template <typename F>
long slot_of(F pm) {
    struct { long ptr, adj; } raw;
    static_assert(sizeof raw == sizeof pm);
    std::memcpy(&raw, &pm, sizeof raw);
    return (raw.ptr - 1) / static_cast<long>(sizeof(void*));
}

}  // namespace

TEST(TkitAbi, SlotsOfBothTables) {
    EXPECT_EQ(slot_of(&IBoxDevice::get_work_mode), 0);
    EXPECT_EQ(slot_of(&IBoxDevice::set_work_mode), 1);
    EXPECT_EQ(slot_of(&IBoxDevice::check_box), 2);
    EXPECT_EQ(slot_of(&IBoxDevice::handld_dtmf_code), 3);
    EXPECT_EQ(slot_of(&IBoxDevice::handld_cid_reset), 4);
    EXPECT_EQ(slot_of(&IBoxDevice::handld_cid_byte), 5);
    EXPECT_EQ(slot_of(&IBoxDevice::handld_crypt_error), 6);
    EXPECT_EQ(slot_of(&IHarloTkit::release), 1);
    EXPECT_EQ(slot_of(&IHarloTkit::process), 3);
    EXPECT_EQ(slot_of(&IHarloTkit::line_notice), 4);
}

TEST_F(Tkit, ReferenceCountAndArguments) {
    EXPECT_EQ(tool_->add_ref(), 2);
    EXPECT_EQ(tool_->release(), 1);
    EXPECT_EQ(tool_->process(nullptr, 320), -1);
    int16_t frame[kFrameSamples] = {};
    EXPECT_EQ(tool_->process(frame, -2), -1);
    EXPECT_EQ(tool_->process(frame, 0), 0);
    EXPECT_EQ(tool_->process(frame, 7), 0);  // an odd byte is no sample
    for (int code = 1; code <= 7; ++code) EXPECT_EQ(tool_->line_notice(code), 0) << code;
    EXPECT_EQ(tool_->line_notice(0), -1);
    EXPECT_EQ(tool_->line_notice(8), -1);
    EXPECT_EQ(tool_->reset(), 0);
    // The stand-in finds every box genuine: it neither checks nor reports a failed check.
    EXPECT_TRUE(device_.calls().empty());
}

TEST_F(Tkit, DtmfKeys) {
    const std::string all = "0123456789*#ABCD";
    const std::vector<int> all_codes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 15, 10, 11, 12, 13};
    struct Case {
        const char* name;
        Audio audio;
        size_t offset;
        std::vector<int> codes;
    };
    Audio quiet = own_dtmf("1397", -30);
    add_noise(quiet, -50, 1);
    Audio quiet_loud_noise = own_dtmf("*0#", -28);
    add_noise(quiet_loud_noise, -42, 2);
    Audio below = own_dtmf("55", -55);
    const Case cases[] = {
        {"spandsp tones", spandsp_dtmf(all), 0, all_codes},
        {"own tones, strong", own_dtmf(all, -10), 0, all_codes},
        {"own tones, frames not aligned", own_dtmf("138", -10), 1, {1, 3, 8}},
        {"own tones at -30 dBm0 with noise", quiet, 0, {1, 3, 9, 7}},
        {"own tones at -28 dBm0 in louder noise", quiet_loud_noise, 0, {14, 0, 15}},
        {"too faint to be a key", below, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDevice dev;
        IHarloTkit* tool = create_(&dev, 0);
        ASSERT_NE(tool, nullptr);
        std::vector<unsigned char> buf(2 * kFrameSamples + 1);
        for (size_t at = 0; at < c.audio.size(); at += kFrameSamples) {
            size_t n = std::min<size_t>(kFrameSamples, c.audio.size() - at);
            std::memset(buf.data(), 0, buf.size());
            std::memcpy(buf.data() + c.offset, c.audio.data() + at, 2 * n);
            ASSERT_EQ(tool->process(reinterpret_cast<int16_t*>(buf.data() + c.offset), 2 * kFrameSamples), 0);
        }
        std::vector<int> got;
        for (const Call& call : dev.calls()) {
            EXPECT_EQ(call.slot, 3);
            got.push_back(call.value);
        }
        EXPECT_EQ(got, c.codes);
        EXPECT_EQ(tool->release(), 0);
    }
}

TEST_F(Tkit, CallerIdReportedOnceInEitherModulation) {
    const auto sdmf = cid_message(0x04, {}, "12311009" "5551234");
    struct Case {
        const char* name;
        int standard;
        std::vector<uint8_t> message;
        double gain_db, noise_dbm0;
    };
    const Case cases[] = {
        {"Bell 202, number, date-time and name", ADSI_STANDARD_CLASS, kCallerId, 0, -99},
        {"V.23, number, date-time and name", ADSI_STANDARD_CLIP, kCallerId, 0, -99},
        {"Bell 202, single message", ADSI_STANDARD_CLASS, sdmf, 0, -99},
        // spandsp sends at about -14 dBm0: these arrive near -30 dBm0 over hiss.
        {"Bell 202, faint and noisy", ADSI_STANDARD_CLASS, kCallerId, -15, -45},
        {"V.23, faint and noisy", ADSI_STANDARD_CLIP, kCallerId, -15, -45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDevice dev;
        IHarloTkit* tool = create_(&dev, 0);
        ASSERT_NE(tool, nullptr);
        Audio audio = silence(200);
        append(audio, fsk(c.standard, c.message));
        append(audio, silence(1000));
        scale(audio, c.gain_db);
        if (c.noise_dbm0 > -99) add_noise(audio, c.noise_dbm0, 7);
        for (size_t at = 0; at < audio.size(); at += kFrameSamples)
            ASSERT_EQ(tool->process(audio.data() + at, 2 * std::min<int>(kFrameSamples, audio.size() - at)), 0);
        EXPECT_EQ(dev.calls(), replay({c.message}));
        EXPECT_EQ(tool->release(), 0);
    }
}

TEST_F(Tkit, RepeatedAndSuccessiveMessagesEachReported) {
    // A message sent again after a pause is a new message; two different ones back to back
    // are two messages.
    const auto other = cid_message(0x80, {{0x01, "01020304"}, {0x02, "P"}});
    Audio audio = fsk(ADSI_STANDARD_CLASS, kCallerId);
    append(audio, silence(3000));
    append(audio, fsk(ADSI_STANDARD_CLASS, kCallerId));
    append(audio, silence(300));
    append(audio, fsk(ADSI_STANDARD_CLIP, other));
    append(audio, silence(500));
    feed(audio);
    EXPECT_EQ(device_.calls(), replay({kCallerId, kCallerId, other}));
}

TEST_F(Tkit, KeysBetweenCallerIdAndAfterIt) {
    Audio audio = spandsp_dtmf("12");
    append(audio, fsk(ADSI_STANDARD_CLIP, kCallerId));
    append(audio, silence(200));
    append(audio, own_dtmf("#", -12));
    feed(audio);
    std::vector<Call> want = {{3, 1}, {3, 2}};
    for (const Call& c : replay({kCallerId})) want.push_back(c);
    want.push_back({3, 15});
    EXPECT_EQ(device_.calls(), want);
}

TEST_F(Tkit, PlugOutDropsAHalfReceivedMessage) {
    Audio message = fsk(ADSI_STANDARD_CLASS, kCallerId);
    Audio first(message.begin(), message.begin() + message.size() * 3 / 4);
    Audio rest(message.begin() + message.size() * 3 / 4, message.end());
    feed(first);
    ASSERT_EQ(tool_->line_notice(TKIT_NOTICE_PLUG_OUT), 0);
    ASSERT_EQ(tool_->line_notice(TKIT_NOTICE_PLUG_IN), 0);
    feed(rest);
    feed(silence(500));
    EXPECT_TRUE(device_.calls().empty());
    // Ring and line notices leave the receivers running across them.
    feed(message);
    ASSERT_EQ(tool_->line_notice(TKIT_NOTICE_RINGING), 0);
    feed(silence(500));
    EXPECT_EQ(device_.calls(), replay({kCallerId}));
}

TEST_F(Tkit, SilenceAndGarbageGiveNoCalls) {
    std::mt19937 gen(42);
    std::uniform_int_distribution<int> any(-32768, 32767);
    Audio garbage(5 * kRate);
    for (int16_t& s : garbage) s = static_cast<int16_t>(any(gen));
    Audio hiss = silence(5000);
    add_noise(hiss, -20, 3);
    Audio tone(2 * kRate);  // a steady single tone, like a dial tone
    for (size_t n = 0; n < tone.size(); ++n)
        tone[n] = static_cast<int16_t>(std::lround(amplitude(-10) * std::sin(2 * M_PI * 425 * n / kRate)));
    feed(silence(5000));
    feed(garbage);
    feed(hiss);
    feed(tone);
    Audio clipped(2 * kRate);  // full-scale square wave
    for (size_t n = 0; n < clipped.size(); ++n) clipped[n] = (n / 4) % 2 ? 32767 : -32768;
    feed(clipped);
    EXPECT_TRUE(device_.calls().empty());
}

TEST_F(Tkit, NoticesFromAnotherThreadWhileFramesFlow) {
    std::atomic<bool> stop{false};
    std::thread notices([&] {
        for (int i = 0; !stop; ++i) tool_->line_notice(3 + i % 5);
    });
    Audio audio = own_dtmf("42", -15);
    append(audio, fsk(ADSI_STANDARD_CLASS, kCallerId));
    append(audio, silence(500));
    feed(audio);
    stop = true;
    notices.join();
    std::vector<Call> want = {{3, 4}, {3, 2}};
    for (const Call& c : replay({kCallerId})) want.push_back(c);
    EXPECT_EQ(device_.calls(), want);
}
