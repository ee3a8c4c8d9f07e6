#pragma once
// The socket protocol of a simulated box's USB audio function, beside its HID interfaces in
// the folder named by QV_LINEBOX_SIM: one listening Unix SOCK_SEQPACKET socket
// "audio<N>.sock" per box, N being the slot of the box's HID interface. Every message is
// one packet; byte 0 is its type (lower case, as the HID protocol keeps 'a'-'z' for audio);
// numbers are little-endian.
//
//   box -> host  'h' hello, first packet of a connection: [1] version (1), [2..] the name
//                of the box's audio function (UTF-8), the same for capture and playback.
//   host -> box  'm' set mute: [1] direction (0 capture, 1 playback), [2] 1 mute / 0 unmute.
//   host -> box  'g' get mute: [1] direction.
//   host -> box  'c' start capture, 's' stop capture (on this connection).
//   box -> host  'k' answer to m, g, c, s: [1] the request's type, [2] 0 ok / 1 failed,
//                [3] the mute state (for 'g').
//   box -> host  'f' captured audio: [1..4] packet number, [5..] 16-bit PCM, 8 kHz mono.
//                After the 'k' to an 's' no more 'f' follows on that connection.
//   host -> box  'r' taken: [1..4] number of 'f' packets the host has handed on, so the
//                box can wait until its audio has been consumed.
//   host -> box  'p' playback: [1..4] sequence number, [5..] 16-bit PCM, 8 kHz mono.
//   box -> host  'd' done: [1..4] the sequence number of a 'p' the box has taken.
#include <cstdint>

namespace qv::audio::socket_proto {

constexpr std::uint8_t kVersion = 1;
constexpr char kHello = 'h';
constexpr char kSetMute = 'm';
constexpr char kGetMute = 'g';
constexpr char kStart = 'c';
constexpr char kStop = 's';
constexpr char kAnswer = 'k';
constexpr char kFrame = 'f';
constexpr char kTaken = 'r';
constexpr char kPlay = 'p';
constexpr char kDone = 'd';
constexpr const char* kSocketPrefix = "audio";
constexpr const char* kSocketSuffix = ".sock";
constexpr int kMaxPacket = 2048;

}  // namespace qv::audio::socket_proto
