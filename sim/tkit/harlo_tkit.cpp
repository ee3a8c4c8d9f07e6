// Stand-in for the line-box tool object: listens to the captured line audio and hands the
// device the DTMF keys and FSK caller-ID messages it finds there.
//
// DTMF keys come from one DTMF receiver; caller-ID messages from two FSK receivers side by
// side, Bell 202 (CLASS) and V.23 (CLIP), since a line may carry either. The receivers hand
// over whole messages whose checksum held; each one is replayed to the device as a
// collection reset followed by its bytes one by one, checksum byte last, as a byte-wise
// demodulator would deliver them. The box check always finds the box genuine, so the
// device's check and check-failed slots are never called.
#include "harlo_tkit.h"

#include <spandsp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr int kSampleRate = 8000;
// Both FSK receivers usually decode the same message a few milliseconds apart; an identical
// message within this much audio of the last one reported is the same transmission.
constexpr uint64_t kDuplicateWindowSamples = 2 * kSampleRate;

int16_t key_code(char key) {
    if (key >= '0' && key <= '9') return static_cast<int16_t>(key - '0');
    switch (key) {
    case 'A': case 'a': return TKIT_KEY_A;
    case 'B': case 'b': return TKIT_KEY_B;
    case 'C': case 'c': return TKIT_KEY_C;
    case 'D': case 'd': return TKIT_KEY_D;
    case '*': return TKIT_KEY_STAR;
    case '#': return TKIT_KEY_HASH;
    default: return -1;
    }
}

class Tkit final : public IHarloTkit {
public:
    explicit Tkit(IBoxDevice* device) : device_(device) { make_receivers(); }
    ~Tkit() { free_receivers(); }
    Tkit(const Tkit&) = delete;
    Tkit& operator=(const Tkit&) = delete;

    bool ready() const { return dtmf_ && fsk_[0] && fsk_[1]; }

    int32_t add_ref() override { return ++refs_; }

    int32_t release() override {
        int32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    int32_t reset() override {
        try {
            std::lock_guard<std::mutex> lock(m_);
            free_receivers();
            make_receivers();
            last_msg_.clear();
            return ready() ? 0 : -1;
        } catch (...) {
            return -1;
        }
    }

    int32_t process(int16_t* frame, int32_t length) override {
        if (!frame || length < 0) return -1;
        try {
            Found found;
            {
                std::lock_guard<std::mutex> lock(m_);
                if (reset_pending_.exchange(false)) {
                    free_receivers();
                    make_receivers();
                    last_msg_.clear();
                }
                if (!ready()) return -1;
                found_ = &found;
                run(frame, length / 2);
                found_ = nullptr;
            }
            deliver(found);
            return 0;
        } catch (...) {
            return -1;
        }
    }

    int32_t line_notice(int32_t code) override {
        if (code < TKIT_NOTICE_PLUG_IN || code > TKIT_NOTICE_RING_CANCEL) return -1;
        // A box plugged in or out starts from fresh receivers; the others leave them
        // running, since a caller-ID message may straddle a ring or a line change.
        if (code == TKIT_NOTICE_PLUG_IN || code == TKIT_NOTICE_PLUG_OUT) reset_pending_ = true;
        return 0;
    }

private:
    struct Found {
        std::vector<int16_t> keys;
        std::vector<std::vector<uint8_t>> messages;
    };

    void make_receivers() {
        dtmf_ = dtmf_rx_init(nullptr, &Tkit::on_digits, this);
        fsk_[0] = adsi_rx_init(nullptr, ADSI_STANDARD_CLASS, &Tkit::on_message, this);
        fsk_[1] = adsi_rx_init(nullptr, ADSI_STANDARD_CLIP, &Tkit::on_message, this);
    }

    void free_receivers() {
        if (dtmf_) dtmf_rx_free(dtmf_);
        for (auto*& rx : fsk_) {
            if (rx) adsi_rx_free(rx);
            rx = nullptr;
        }
        dtmf_ = nullptr;
    }

    // Frames from the capture side need not be aligned for int16_t: copy in blocks.
    void run(const int16_t* frame, int32_t samples) {
        int16_t block[160];
        const auto* bytes = reinterpret_cast<const unsigned char*>(frame);
        for (int32_t done = 0; done < samples;) {
            int n = static_cast<int>(std::min<int32_t>(samples - done, 160));
            std::memcpy(block, bytes + 2 * static_cast<size_t>(done), 2 * static_cast<size_t>(n));
            dtmf_rx(dtmf_, block, n);
            for (auto* rx : fsk_) adsi_rx(rx, block, n);
            done += n;
            samples_seen_ += static_cast<uint64_t>(n);
        }
    }

    // The receivers' callbacks run inside spandsp's C frames: nothing may be thrown through them.
    static void on_digits(void* user, const char* digits, int len) noexcept {
        auto* self = static_cast<Tkit*>(user);
        if (!self->found_ || !digits) return;
        try {
            for (int i = 0; i < len; ++i) {
                int16_t code = key_code(digits[i]);
                if (code >= 0) self->found_->keys.push_back(code);
            }
        } catch (...) {
        }
    }

    static void on_message(void* user, const uint8_t* msg, int len) noexcept {
        try {
            take_message(static_cast<Tkit*>(user), msg, len);
        } catch (...) {
        }
    }

    static void take_message(Tkit* self, const uint8_t* msg, int len) {
        if (!self->found_ || !msg || len < 2) return;  // negative lengths are status reports
        size_t body = size_t{2} + msg[1];
        if (static_cast<size_t>(len) < body) return;
        std::vector<uint8_t> message(msg, msg + body);
        uint8_t sum = 0;
        for (uint8_t b : message) sum = static_cast<uint8_t>(sum + b);
        message.push_back(static_cast<uint8_t>(-sum));  // the checksum the line carried

        if (!self->last_msg_.empty() && self->last_msg_ == message &&
            self->samples_seen_ - self->last_msg_at_ <= kDuplicateWindowSamples)
            return;
        self->last_msg_ = message;
        self->last_msg_at_ = self->samples_seen_;
        self->found_->messages.push_back(std::move(message));
    }

    // Outside the lock: the device takes its own locks in these slots.
    void deliver(const Found& found) {
        if (!device_) return;
        for (int16_t code : found.keys) {
            try {
                device_->handld_dtmf_code(code);
            } catch (...) {
            }
        }
        for (const auto& message : found.messages) {
            try {
                device_->handld_cid_reset();
                for (uint8_t b : message) device_->handld_cid_byte(b);
            } catch (...) {
            }
        }
    }

    IBoxDevice* device_;
    std::atomic<int32_t> refs_{1};
    std::atomic<bool> reset_pending_{false};
    std::mutex m_;  // the receivers and what they report
    dtmf_rx_state_t* dtmf_ = nullptr;
    adsi_rx_state_t* fsk_[2] = {nullptr, nullptr};
    Found* found_ = nullptr;
    uint64_t samples_seen_ = 0;
    std::vector<uint8_t> last_msg_;
    uint64_t last_msg_at_ = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IHarloTkit* create_harlo_tkit(IBoxDevice* device,
                                                                              int32_t flags) {
    (void)flags;
    try {
        auto* tool = new (std::nothrow) Tkit(device);
        if (tool && !tool->ready()) {
            tool->release();
            return nullptr;
        }
        return tool;
    } catch (...) {
        return nullptr;
    }
}
