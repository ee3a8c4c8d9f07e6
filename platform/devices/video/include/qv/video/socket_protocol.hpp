#pragma once
// The socket protocol between this layer's socket back end and the camera simulator, which
// speaks it from the other side. It stands for the camera's USB cable and driver.
//
// The folder named by QV_CAMERA_SIM holds one listening Unix SOCK_STREAM socket per camera
// plugged in: "video<N>.sock", N giving the cameras' order. An unplugged camera removes its
// socket and closes its connections. Every message is a type byte, a 32-bit payload length
// and the payload; numbers are little-endian 32-bit unless said otherwise.
//
//   camera -> host 'H' hello, always the first message of a connection:
//                  [0] version (1), [1..4] capabilities (kCapture | kStreaming),
//                  [5..6] name length L (16-bit), [7..] the name (UTF-8),
//                  then [2 bytes] count n and n x (fourcc, width, height): the formats offered.
//   host -> camera 'F' set format: fourcc, width, height.
//   camera -> host 'f' what the driver confirms: fourcc, width, height, bytes per line,
//                  bytes per frame (the driver may answer another format than asked).
//   host -> camera 'S' start streaming; 'P' stop streaming.
//   camera -> host 'D' one frame: the frame's bytes (any length: a broken driver may send
//                  frames of a size other than the format's).
//
// A connection that only reads the hello and closes is a listing probe. A camera streams to
// every connection that started streaming.
#include <cstdint>

namespace qv::video::socket_proto {

constexpr uint8_t kVersion = 1;
constexpr char kHello = 'H';
constexpr char kSetFormat = 'F';
constexpr char kFormatAnswer = 'f';
constexpr char kStart = 'S';
constexpr char kStop = 'P';
constexpr char kFrame = 'D';
constexpr uint32_t kCapture = 1;
constexpr uint32_t kStreaming = 2;
constexpr const char* kSocketPrefix = "video";
constexpr const char* kSocketSuffix = ".sock";
constexpr uint32_t kHeaderBytes = 5;
constexpr uint32_t kMaxPayload = 16u << 20;  // larger is a broken peer

inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace qv::video::socket_proto
