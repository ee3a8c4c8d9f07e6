#include "plugin/pos_text.hpp"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <vector>

#include "plugin/qelvantopluginAPI.hpp"
#include "plugin/script_text.hpp"
#include "qv/text.hpp"

namespace qelvanto {

namespace {

locale_t c_locale() {
    static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Bytes of the UTF-8 sequence that starts at s[i] (1 for a stray byte).
size_t char_length(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return std::min(n, s.size() - i);
}

struct Entry {
    const char* key;
    std::string value;    // as read, UTF-8
    std::string escaped;  // as it stands between the quotes
};

// Shortens the value to the longest prefix, at a character boundary, whose escaped form is
// at most `budget` bytes.
void shorten(Entry& e, size_t budget) {
    std::string kept, kept_escaped;
    for (size_t i = 0; i < e.value.size();) {
        const size_t n = char_length(e.value, i);
        std::string piece = escape_script_string(std::string_view(e.value).substr(i, n));
        if (kept_escaped.size() + piece.size() > budget) break;
        kept.append(e.value, i, n);
        kept_escaped += piece;
        i += n;
    }
    e.value = std::move(kept);
    e.escaped = std::move(kept_escaped);
}

std::string assemble(bool success, const std::vector<Entry>& entries) {
    std::string s = "{ ";
    s += success ? "success:true" : "success:false";
    s += ',';
    for (size_t i = 0; i < entries.size(); ++i) {
        s += entries[i].key;
        s += ':';
        s += '\'';
        s += entries[i].escaped;
        s += '\'';
        if (i + 1 < entries.size()) s += ',';
    }
    s += " }";
    return s;
}

}  // namespace

double parse_amount_text(const std::string& text) { return ::strtod_l(text.c_str(), nullptr, c_locale()); }

std::optional<int64_t> amount_to_currency(double amount) {
    const double v = amount * 10000.0;
    // The cast is defined only inside the 64-bit range: [-2^63, 2^63).
    if (!std::isfinite(v) || v >= 9223372036854775808.0 || v < -9223372036854775808.0) return std::nullopt;
    return static_cast<int64_t>(v);
}

std::string format_currency(int64_t ten_thousandths) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(ten_thousandths) / 10000.0,
                           std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
}

std::string ansi_round_trip(std::string_view utf8) { return qv::gbk_to_utf8(qv::utf8_to_gbk(utf8)); }

size_t ansi_length(std::string_view utf8) { return qv::utf8_to_gbk(utf8).size(); }

std::string ansi_prefix(std::string_view utf8, size_t max) {
    size_t used = 0, end = 0;
    while (end < utf8.size()) {
        const size_t n = char_length(utf8, end);
        const size_t bytes = qv::utf8_to_gbk(utf8.substr(end, n)).size();
        if (used + bytes > max) break;
        used += bytes;
        end += n;
    }
    return std::string(utf8.substr(0, end));
}

std::string pos_failure_text(std::string_view tag) {
    return "{ success:false,TransType:'" + escape_script_string(tag) + "',RejCode:'Y0' }";
}

std::string pos_result_text(std::string_view tag, const PosReadout& r) {
    auto v = [](const std::optional<std::string>& s) { return s.value_or(std::string()); };
    std::vector<Entry> e = {
        {"TransType", std::string(tag), {}},
        {"RejCode", v(r.rej_code), {}},
        {"RejCodeExplain", v(r.rej_code_explain), {}},
        {"MerchantName", v(r.merchant_name), {}},
        {"MerchantNumber", v(r.merchant_number), {}},
        {"TerminalNumber", v(r.terminal_number), {}},
        {"UserAccount", v(r.operator_number), {}},
        {"TransAmount", r.trans_amount ? format_currency(*r.trans_amount) : std::string(), {}},
        {"IssNumber", v(r.iss_number), {}},
        {"IssName", v(r.iss_name), {}},
        {"CardNumber", v(r.card_number), {}},
        {"BatchNumber", v(r.batch_number), {}},
        {"PosTraceNumber", v(r.pos_trace_number), {}},
        {"AuthNumber", v(r.auth_number), {}},
        {"TransDate", v(r.trans_date) + v(r.trans_time), {}},
    };
    for (Entry& x : e) x.escaped = escape_script_string(x.value);
    const bool success = r.rej_code && *r.rej_code == "00";

    size_t total = assemble(success, e).size();
    // The free texts first, then the others from the end of the table, and last what the page
    // needs most to tell the outcome.
    static constexpr size_t kOrder[] = {2, 3, 9, 14, 13, 11, 10, 8, 6, 5, 4, 0, 12, 1, 7};
    for (size_t i : kOrder) {
        if (total <= kPosTextMax) break;
        const size_t over = total - kPosTextMax;
        const size_t had = e[i].escaped.size();
        shorten(e[i], had > over ? had - over : 0);
        total -= had - e[i].escaped.size();
    }
    return assemble(success, e);
}

}  // namespace qelvanto
