#pragma once
// The socket protocol between this layer's socket HID back end and a simulated line box,
// which speaks it from the other side. It stands for the USB cable: the host sees HID
// interfaces, each a stream of 8-byte reports, exactly as on hidraw.
//
// The folder named by QV_LINEBOX_SIM holds one listening Unix SOCK_SEQPACKET socket per HID
// interface present: "hid<N>.sock", N being the interface's index (the box's handle). A
// box that is unplugged removes its socket and drops its connections. Every message is one
// packet; byte 0 is its type; numbers are little-endian.
//
//   box -> host  'H' hello, always the first packet of a connection:
//                [1] version (1), [2..3] vendor id, [4..5] product id, [6] count n,
//                then n x ([page 2 bytes][usage 2 bytes]) : the top-level collections.
//   box -> host  'I' input report:  [1..] the report, report id first.
//   host -> box  'O' output report: [1..4] sequence number (1, 2, ... per connection),
//                [5..] the report, report id first.
//   box -> host  'A' acknowledge:   [1..4] the sequence number of the 'O' it answers, once
//                the box has taken the report. A stalled box takes none and acknowledges
//                none, so the host's write really stalls; a report it never took is never
//                acknowledged later.
//   host -> box  'W' reader waiting: [1..4] number of 'I' packets the host has taken on this
//                connection. Sent when the host's reader finds nothing queued and starts to
//                wait, so a test can step the box report by report.
//
// Types 'a' to 'z' are kept for the box's audio endpoints. A connection that only reads the
// hello and closes is a listing probe. Several connections may be open on one interface;
// input reports go to every one of them, as hidraw gives each open file its own queue.
#include <cstdint>

namespace qv::hid::socket_proto {

constexpr uint8_t kVersion = 1;
constexpr char kHello = 'H';
constexpr char kInput = 'I';
constexpr char kOutput = 'O';
constexpr char kAck = 'A';
constexpr char kWaiting = 'W';
constexpr const char* kSocketPrefix = "hid";
constexpr const char* kSocketSuffix = ".sock";
constexpr int kMaxPacket = 512;

}  // namespace qv::hid::socket_proto
