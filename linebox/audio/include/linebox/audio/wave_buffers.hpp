#pragma once
// The building blocks shared by every audio path: reference-counted objects, 320-byte
// frames with and without a wave header, the two fixed rings, and the texts of
// waveform-audio result codes.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace linebox::audio {

constexpr std::size_t kFrameBytes = 320;

class _IUnknown {
public:
    virtual long AddRef() = 0;
    virtual long Release() = 0;
    virtual long GetRefCount() = 0;

protected:
    virtual ~_IUnknown() = default;
};

template <class I>
class _RefAdapter : public I {
public:
    long AddRef() override { return ++count_; }
    long Release() override {
        long n = --count_;
        if (n == 0) delete this;
        return n;
    }
    long GetRefCount() override { return count_.load(); }

protected:
    ~_RefAdapter() override = default;

private:
    std::atomic<long> count_{0};
};

// The header that travels with a frame to the device and back.
struct WaveHdr {
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t bytes_recorded = 0;
    std::uint32_t flags = 0;
    std::uintptr_t tag = 0;
};

// One frame and its header. The frame is a fixed member, so there is no allocation that
// could fail and leave a null frame behind.
template <std::size_t N>
class WaveHdrEx {
public:
    WaveHdrEx() {
        hdr_.data = frame_.data();
        hdr_.length = N;
    }
    WaveHdrEx(const WaveHdrEx&) = delete;
    WaveHdrEx& operator=(const WaveHdrEx&) = delete;
    WaveHdr* header() { return &hdr_; }
    std::uint8_t* data() { return frame_.data(); }

private:
    WaveHdr hdr_;
    std::array<std::uint8_t, N> frame_{};
};

// A frame that stands alone and is shared by reference count.
template <std::size_t N>
class SharedWaveHdrEx : public _RefAdapter<_IUnknown>, public WaveHdrEx<N> {};

template <std::size_t N>
class WaveEx {
public:
    std::uint8_t* buffer() { return frame_.data(); }
    const std::uint8_t* buffer() const { return frame_.data(); }

private:
    std::array<std::uint8_t, N> frame_{};
};

// A fixed ring that keeps one slot free: at most N-1 elements. The indices are atomics,
// so a producer and a consumer on two threads see each other's moves.
template <class T, int N>
class Ring {
public:
    static constexpr int kSlots = N;
    bool is_empty() const { return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire); }
    bool is_full() const {
        int r = read_.load(std::memory_order_acquire), w = write_.load(std::memory_order_acquire);
        return r - w == 1 || w - r == N - 1;
    }
    void clear() {
        read_.store(0, std::memory_order_release);
        write_.store(0, std::memory_order_release);
    }
    int size() const {
        int r = read_.load(std::memory_order_acquire), w = write_.load(std::memory_order_acquire);
        return (w - r + N) % N;
    }
    T& read_slot() { return slots_[read_.load(std::memory_order_acquire)]; }
    T& write_slot() { return slots_[write_.load(std::memory_order_acquire)]; }
    T& slot(int i) { return slots_[i]; }
    void advance_write() {
        if (is_full()) return;
        int w = write_.load(std::memory_order_relaxed) + 1;
        write_.store(w == N ? 0 : w, std::memory_order_release);
    }
    void advance_read() {
        if (is_empty()) return;
        int r = read_.load(std::memory_order_relaxed) + 1;
        read_.store(r == N ? 0 : r, std::memory_order_release);
    }
    int read_index() const { return read_.load(); }
    int write_index() const { return write_.load(); }
    // For tests of the index rules.
    void set_indices(int r, int w) {
        read_.store(r);
        write_.store(w);
    }

private:
    std::array<T, N> slots_;
    std::atomic<int> read_{0};
    std::atomic<int> write_{0};
};

class WaveHdrRing : public Ring<WaveHdrEx<kFrameBytes>, 51> {
public:
    static constexpr int capacity() { return 50; }
};

using WaveFrameQueue = Ring<WaveEx<kFrameBytes>, 1201>;

// Appends the text of a waveform-audio result code to a log line.
void mmsyserr_text(std::string& line, long code);
// The whole failure line of an audio call: "++, <call>() failed! ,<text>".
std::string failed_line(const std::string& call, long code);

}  // namespace linebox::audio
