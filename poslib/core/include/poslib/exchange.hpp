#pragma once
// One request/answer exchange with the terminal over its serial port.
#include <string>

#include "poslib/comdata.hpp"
#include "poslib/pos_ui.hpp"
#include "qv/serial.hpp"

namespace pos {

// The terminal's port for one transaction: opened at its first exchange and held, with its
// lock, until the transaction ends, so no other caller can interleave frames with ours.
class TerminalPort {
public:
    // COMPORT names the port by its last character ("COM3" -> 3); env_prefix names the
    // environment variable that may point port n elsewhere (TENDERLINK_COM<n>).
    TerminalPort(std::string comport, std::string env_prefix);
    // 0, or -106 (no such port), -107 (in use), -108 (any other failure).
    int open();
    qv::serial::Port& port() { return port_; }
    void close() { port_.close(); }

private:
    std::string comport_, env_prefix_;
    qv::serial::Port port_;
};

// Writes the frame and collects one answer frame, counting down timeout_s seconds.
// 0 with `back` holding STX, length, body, ETX and check byte; else -105..-108.
int exchange_with_pos(TerminalPort& port, const Bytes& send, Bytes& back, int timeout_s,
                      const std::string& message, float cx, float cy, PosUi& ui, const Timing& timing);

// Packs the record for tr_type, exchanges it and parses the answer into the record.
int communication_with_com(ComData& d, std::uint8_t tr_type, int timeout_s, const std::string& message,
                           TerminalPort& port, float cx, float cy, PosUi& ui, const Timing& timing);

}  // namespace pos
