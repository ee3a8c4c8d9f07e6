#pragma once
// The caller's two records as plain data: what one transaction asks for and what it got.
// Texts are UTF-8; currency is a 64-bit count of ten-thousandths of the unit.
#include <cstdint>
#include <string>

#include "tenderlink/trans_type.hpp"

namespace pos {

using Currency = std::int64_t;  // ten-thousandths

// The transaction codes, by the names the callers use.
using enum tenderlink::mTransType;

struct Request {
    float left = 0, top = 0;
    std::int32_t trans_type = 0;
    Currency amount = 0;
    // Already trimmed of spaces when the driver reads them.
    std::string pos_number, store_number, operator_number, old_trace_number, trans_check;
    std::string memo;  // kept as given, padding included
};

struct Response {
    std::string memo;
    std::uint8_t card_back = 0;
    Currency balance_amount = 0;
    std::string old_trace_number, trans_check, pos_number, store_number;
    Currency tips = 0, total = 0;
    std::string expire_date, rej_code_explain, rej_code, mem_content, trans_time, trans_date;
    std::string hostserial_number, auth_number, pos_trace_number, batch_number, swipe_type;
    std::string card_number, posc_number, iss_name, iss_number, acq_number, operator_number;
    std::string terminal_number, merchant_number, merchant_name;
    Currency trans_amount = 0;
    std::int32_t trans_type = 0;
    std::string card_name;
};

}  // namespace pos
