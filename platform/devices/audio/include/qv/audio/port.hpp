#pragma once
// The audio port: what the line-box library needs of a sound system. Endpoints are listed
// by direction under their display names; capture and playback always run at the line's
// format, 8 kHz, 16-bit signed little-endian, mono.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::audio {

constexpr int kSampleRate = 8000;
constexpr std::size_t kFrameSamples = 160;  // 20 ms
constexpr std::size_t kFrameBytes = 320;

enum class Direction { capture, playback };

struct Endpoint {
    std::string name;  // display name, e.g. the card's name "USB Audio Device"
    Direction direction = Direction::capture;
    std::string id;    // back-end identity (ALSA card id, simulator endpoint, ...)
};

// Packets as the back end delivers them: any size (a whole number of samples), on the
// back end's own thread. `silent` marks a packet the back end knows to be empty.
using PacketFn = std::function<void(const std::uint8_t* data, std::size_t bytes, bool silent)>;
// A written frame is done (played, or at least taken by the device): its tag comes back.
using DoneFn = std::function<void(std::uintptr_t tag)>;

class CaptureStream {
public:
    virtual ~CaptureStream() = default;  // stops and joins the delivery thread
    // Starts (or restarts) delivery; false when the device refuses.
    virtual bool start() = 0;
    // Stops delivery. When it returns, the packet callback is not running and is not
    // called again until the next start.
    virtual void stop() = 0;
};

class PlaybackStream {
public:
    virtual ~PlaybackStream() = default;  // drops what is queued, joins
    // Copies the bytes and queues them; the tag is returned through the done callback.
    virtual bool write(const std::uint8_t* data, std::size_t bytes, std::uintptr_t tag) = 0;
    // Drops every queued frame not yet taken by the device; their done callbacks are not
    // called. When it returns, no done callback is running.
    virtual void reset() = 0;
};

class Port {
public:
    virtual ~Port() = default;
    virtual std::vector<Endpoint> endpoints(Direction d) = 0;
    // Mute of the endpoint named `name`; false when there is none or the switch failed.
    virtual bool get_mute(const std::string& name, Direction d, bool& muted) = 0;
    virtual bool set_mute(const std::string& name, Direction d, bool mute) = 0;
    // Opens the endpoint whose name equals `name` exactly; nullptr when none or on failure.
    virtual std::unique_ptr<CaptureStream> open_capture(const std::string& name, PacketFn on_packet) = 0;
    virtual std::unique_ptr<PlaybackStream> open_playback(const std::string& name, DoneFn on_done) = 0;
    // Text of the last failure of this port (for log lines).
    virtual std::string last_error() { return {}; }
};

// The process's port: ALSA, or the line-box simulator's endpoints when QV_LINEBOX_SIM is set.
Port& system_port();
// Tests put their own port in place; nullptr restores the default. Not thread-safe against users.
void set_system_port(Port* p);

}  // namespace qv::audio
