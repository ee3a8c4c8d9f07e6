#pragma once
// DTMF tone synthesis at 8 kHz, 16-bit mono.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace linebox::audio {

// The (low, high) frequency pair of a DTMF key: 0-9, *, #, A-D in either case.
std::optional<std::pair<int, int>> dtmf_frequencies(char key);

class CToneObject {
public:
    // A key tone: tone_ms of the two frequencies, then gap_ms of silence.
    CToneObject(int low_hz, int high_hz, int amplitude, int tone_ms, int gap_ms, float twist);
    // Silence of ms milliseconds.
    explicit CToneObject(int ms);
    virtual ~CToneObject() = default;
    const std::int16_t* samples() const { return samples_.data(); }
    std::size_t byte_length() const { return samples_.size() * 2; }

private:
    std::vector<std::int16_t> samples_;
};

class CToneVoice {
public:
    CToneVoice(const std::string& digits, int tone_ms, int gap_ms, int amplitude, float twist);
    virtual ~CToneVoice() = default;
    const std::int16_t* samples() const { return samples_.data(); }
    const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(samples_.data()); }
    std::size_t byte_length() const { return samples_.size() * 2; }

private:
    std::vector<std::int16_t> samples_;
};

// The player's fixed tone values.
constexpr int kToneMs = 100;
constexpr int kGapMs = 80;
constexpr int kAmplitude = 200;
constexpr float kTwist = 1.26f;

}  // namespace linebox::audio
