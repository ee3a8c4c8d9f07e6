#pragma once
// The bank-card calls' own rules, apart from the POS objects: how the page's texts become a
// request (amount, tag, trace number) and how the response becomes the text of
// oncomsumecompleted, an object literal that the page evaluates.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qelvanto {

// The argument limits, in bytes of the system's ANSI code page (GBK).
inline constexpr size_t kPosTagMax = 49;
inline constexpr size_t kPosTraceMax = 99;

// The amount text read as the C library reads a number: its leading number ("12.34abc" is
// 12.34), 0 when it starts with none ("abc"); "inf" and "nan" read as themselves. The decimal
// point is '.', whatever the process's locale.
double parse_amount_text(const std::string& text);
// Currency (ten-thousandths) by multiplying by 10000 and truncating toward zero (19.99 gives
// 199899); nullopt when the amount is not finite or the product does not fit 64 bits.
std::optional<int64_t> amount_to_currency(double amount);
// Currency / 10000 with "%.2f", whatever the process's locale.
std::string format_currency(int64_t ten_thousandths);

// A UTF-8 text as the system's ANSI code page holds it (a character GBK lacks becomes '?'),
// and that text's length there.
std::string ansi_round_trip(std::string_view utf8);
size_t ansi_length(std::string_view utf8);
// The longest prefix of at most max ANSI bytes that ends on a character boundary.
std::string ansi_prefix(std::string_view utf8, size_t max);

// What was read from the response. A field whose read failed stays empty (nullopt).
struct PosReadout {
    std::optional<std::string> rej_code, rej_code_explain, merchant_name, merchant_number, terminal_number,
        operator_number, iss_number, iss_name, card_number, batch_number, pos_trace_number, auth_number,
        trans_date, trans_time;
    std::optional<int64_t> trans_amount;
};

// { success:false,TransType:'<tag>',RejCode:'Y0' }
std::string pos_failure_text(std::string_view tag);
// The whole result: success exactly when RejCode is "00", then the fifteen keys in their
// order, each value escaped for a single-quoted script string. When the literal would exceed
// the bytes that reach the page (kPosTextMax), values are shortened at character boundaries:
// RejCodeExplain, MerchantName and IssName first, then the others from the last key on
// (RejCode, TransAmount and PosTraceNumber only when nothing else is left).
std::string pos_result_text(std::string_view tag, const PosReadout& r);

}  // namespace qelvanto
