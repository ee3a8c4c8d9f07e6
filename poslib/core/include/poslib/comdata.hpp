#pragma once
// The working record of one transaction and the codec of the terminal's frames:
//   STX | body length n (packed BCD, 4 digits) | n bytes of fields | ETX | XOR of bytes 1..3+n
// and each field is 9F <tag> | length (2 bytes, big-endian, high byte < 0x80) | value.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "poslib/records.hpp"

namespace pos {

using Bytes = std::vector<std::uint8_t>;

// Result codes of the library.
enum Code : int {
    OK = 0, E_PARAMS = -100, E_CONFIG = -101, E_BUILD = -102, E_TIMEOUT = -105, E_PORT_NUMBER = -106,
    E_PORT_BUSY = -107, E_PORT_OTHER = -108, E_ANSWER = -109, E_TRANS_TYPE = -112,
    E_HOST_TIMEOUT = -114, E_HOST_ERROR = -115, E_RECEIPT = -116,
};

constexpr std::size_t kMaxBody = 9999;
// The code of the link test that opens every transaction (application name MANAGER).
constexpr std::uint8_t kLinkTestType = 7;

std::string bytes_to_hex(const std::uint8_t* b, std::size_t digits);
Bytes hex_to_bytes(const std::string& text, std::size_t digits);
// The first four dot parts as plain decimal numbers ("010.001.002.003" -> "10.1.2.3");
// nullopt with fewer than four parts.
std::optional<std::string> normalize_ip(const std::string& text);
std::uint8_t lrc(const std::uint8_t* b, std::size_t n);
// The body length of a frame as two bytes of packed BCD, most significant digit first
// (123 -> 01 23); n is at most kMaxBody.
std::array<std::uint8_t, 2> bcd_length(std::size_t n);
// The length that those two bytes state: their four hex digits read as a decimal number up
// to the first one that is not a decimal digit (01 23 -> 123, 1A 00 -> 1).
std::size_t bcd_length_of(const std::uint8_t* two);
// The transaction code (9F01) that a frame carries, read as the answer parser reads it; -1
// when it carries none.
int frame_trans_type(const Bytes& frame);

struct ComData {
    Bytes com_send, com_back;
    std::string app_name, trans_type, trans_amount, merchant_name, merchant_number, terminal_number;
    std::string operator_number, acq_number, iss_number, iss_name, posc_number, card_number, swipe_type;
    std::string batch_number, reference_number, auth_number, hostserial_number, trans_date, trans_time;
    std::string mem_content, rej_code;
    std::optional<Bytes> content_to;
    std::string ip_address, port_number, time_out, rejcode_explain, trans_check, expire_date, tips, total;
    std::string store_number, pos_number, old_trace_number, balance_amount;

    ComData() { initialize(); }
    // Texts empty, fixed members all spaces, no host block; the frames are kept.
    void initialize();
    // Builds com_send for the code, then clears the record. 0, or -102 (record kept, nothing built).
    int pack_send_data(std::uint8_t tr_type);
    // Parses com_back into the record. 0, or -109 (members stored before the failure keep them).
    int get_back_data();
    // Fills the response's mapped properties (not Memo, CardBack or CardName).
    void copy_to_response(Response& r) const;
};

}  // namespace pos
