#include "poslib/comdata.hpp"

#include <cstdio>

#include "poslib/ansi.hpp"
#include "qv/text.hpp"

namespace pos {

static const char kHex[] = "0123456789ABCDEF";

std::string bytes_to_hex(const std::uint8_t* b, std::size_t digits) {
    std::string s;
    for (std::size_t i = 0; i < digits / 2; ++i) {
        s += kHex[b[i] >> 4];
        s += kHex[b[i] & 0x0F];
    }
    return s;
}

static int hex_val(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

Bytes hex_to_bytes(const std::string& text, std::size_t digits) {
    Bytes out;
    for (std::size_t i = 0; i < digits && i < text.size(); i += 2) {
        int hi = hex_val(text[i]);
        int lo = i + 1 < text.size() ? hex_val(text[i + 1]) : 0;
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::optional<std::string> normalize_ip(const std::string& text) {
    std::string t = trim_spaces(text);
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = t.find('.', start);
        parts.push_back(t.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (parts.size() < 4) return std::nullopt;
    std::string out;
    for (int i = 0; i < 4; ++i) {
        // The part's leading digits as a number; a part not starting with a digit is 0.
        unsigned long long v = 0;
        for (char c : parts[i]) {
            if (c < '0' || c > '9') break;
            if (v < 100000000ULL) v = v * 10 + static_cast<unsigned>(c - '0');
        }
        if (i) out += '.';
        out += std::to_string(v);
    }
    return out;
}

std::uint8_t lrc(const std::uint8_t* b, std::size_t n) {
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < n; ++i) x ^= b[i];
    return x;
}

std::array<std::uint8_t, 2> bcd_length(std::size_t n) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04zu", n % 10000);
    Bytes b = hex_to_bytes(digits, 4);
    return {b[0], b[1]};
}

std::size_t bcd_length_of(const std::uint8_t* two) {
    std::size_t n = 0;
    for (char c : bytes_to_hex(two, 4)) {
        if (c < '0' || c > '9') break;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n;
}

int frame_trans_type(const Bytes& frame) {
    ComData d;
    d.com_back = frame;
    d.get_back_data();  // a field that follows a malformed one does not matter here
    return d.trans_type.empty() ? -1 : std::stoi(d.trans_type);
}

void ComData::initialize() {
    for (std::string* s : {&app_name, &trans_type, &merchant_name, &operator_number, &acq_number, &iss_number,
                           &iss_name, &posc_number, &card_number, &swipe_type, &batch_number, &reference_number,
                           &auth_number, &hostserial_number, &trans_date, &trans_time, &mem_content, &rej_code,
                           &ip_address, &port_number, &time_out, &rejcode_explain, &trans_check, &expire_date,
                           &store_number, &pos_number, &old_trace_number, &balance_amount})
        s->clear();
    trans_amount.assign(12, ' ');
    merchant_number.assign(15, ' ');
    terminal_number.assign(8, ' ');
    tips.assign(12, ' ');
    total.assign(12, ' ');
    content_to.reset();
}

namespace {

void put_field(Bytes& body, std::uint8_t tag, const std::uint8_t* v, std::size_t n) {
    body.push_back(0x9F);
    body.push_back(tag);
    body.push_back(static_cast<std::uint8_t>(n >> 8));
    body.push_back(static_cast<std::uint8_t>(n & 0xFF));
    body.insert(body.end(), v, v + n);
}

void put_text(Bytes& body, std::uint8_t tag, const std::string& utf8) {
    std::string g = to_ansi(utf8);
    put_field(body, tag, reinterpret_cast<const std::uint8_t*>(g.data()), g.size());
}

// The first n UTF-16 units of a text, without padding.
std::string left_units(const std::string& utf8, std::size_t n) {
    std::u16string w = qv::utf8_to_utf16(utf8);
    if (w.size() > n) w.resize(n);
    return qv::utf16_to_utf8(w);
}

}  // namespace

int ComData::pack_send_data(std::uint8_t tr) {
    Bytes body;
    put_text(body, 0x00, trim_spaces(app_name));
    put_field(body, 0x01, &tr, 1);
    if (!trans_check.empty()) put_text(body, 0x1A, trans_check);
    if ((tr >= 2 && tr <= 14) || tr == 16 || (tr >= 22 && tr <= 25)) {
        put_text(body, 0x02, trans_amount);
        const std::pair<std::uint8_t, const std::string*> optional[] = {
            {0x06, &operator_number}, {0x1E, &store_number}, {0x1F, &pos_number},
            {0x20, &old_trace_number}, {0x23, &balance_amount}};
        for (auto& [tag, v] : optional)
            if (!v->empty()) put_text(body, tag, *v);
    } else if (tr == 17) {
        put_text(body, 0x14, left_units(trim_spaces(rej_code), 2));
        if (content_to) {
            if (content_to->size() > 0x7FFF) return E_BUILD;  // its length cannot be stated
            put_field(body, 0x15, content_to->data(), content_to->size());
        }
    }
    if (body.size() > kMaxBody) return E_BUILD;
    const auto len = bcd_length(body.size());
    Bytes frame;
    frame.reserve(body.size() + 5);
    frame.push_back(0x02);
    frame.insert(frame.end(), len.begin(), len.end());
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(0x03);
    frame.push_back(lrc(frame.data() + 1, frame.size() - 1));
    com_send = std::move(frame);
    initialize();
    return OK;
}

int ComData::get_back_data() {
    const Bytes& b = com_back;
    if (b.size() < 3 || b[0] != 0x02) return E_ANSWER;
    const std::size_t n = bcd_length_of(b.data() + 1);
    // The body ends at n, and never past what was received.
    const std::size_t end = std::min(b.size(), 3 + n);
    std::size_t pos = 3;
    while (pos - 3 < n) {
        if (pos + 4 > end) return E_ANSWER;
        std::uint8_t t0 = b[pos], tag = b[pos + 1];
        if (b[pos + 2] >= 0x80) return E_ANSWER;
        std::size_t len = static_cast<std::size_t>(b[pos + 2]) << 8 | b[pos + 3];
        pos += 4;
        if (len == 0) continue;
        if (pos + len > end) return E_ANSWER;
        const std::uint8_t* v = b.data() + pos;
        pos += len;
        if (t0 != 0x9F) continue;
        std::string text = trim_spaces(from_ansi(std::string_view(reinterpret_cast<const char*>(v), len)));
        switch (tag) {
        case 0x00: app_name = text; break;
        case 0x01: trans_type = std::to_string(v[0]); break;
        case 0x02: trans_amount = fit(text, 12); break;
        case 0x03: merchant_name = text; break;
        case 0x04: merchant_number = fit(text, 15); break;
        case 0x05: terminal_number = fit(text, 8); break;
        case 0x06: operator_number = text; break;
        case 0x07: acq_number = text; break;
        case 0x08: iss_number = text; break;
        case 0x09: iss_name = text; break;
        case 0x0A: posc_number = text; break;
        case 0x0B: card_number = text; break;
        case 0x0C: swipe_type = text; break;
        case 0x0D: batch_number = text; break;
        case 0x0E: reference_number = text; break;
        case 0x0F: auth_number = text; break;
        case 0x10: hostserial_number = text; break;
        case 0x11: trans_date = text; break;
        case 0x12: trans_time = text; break;
        case 0x13: mem_content = text; break;
        case 0x14: rej_code = text; break;
        case 0x15: content_to = Bytes(v, v + len); break;
        case 0x16: {
            auto ip = normalize_ip(text);
            if (!ip) return E_ANSWER;
            ip_address = *ip;
            break;
        }
        case 0x17: port_number = text; break;
        case 0x18: time_out = text; break;
        case 0x19: rejcode_explain = text; break;
        case 0x1A: trans_check = text; break;
        case 0x1B: expire_date = text; break;
        case 0x1C: tips = fit(text, 12); break;
        case 0x1D: total = fit(text, 12); break;
        case 0x1E: store_number = text; break;
        case 0x1F: pos_number = text; break;
        case 0x20: old_trace_number = text; break;
        case 0x23: balance_amount = text; break;
        default: break;  // 9F21, 9F22 and unknown tags carry nothing
        }
    }
    return OK;
}

static Currency cents_to_cy(const std::string& s) {
    return round_half_away(leading_number(trim_spaces(s)) * 100.0);
}

void ComData::copy_to_response(Response& r) const {
    r.acq_number = acq_number;
    r.auth_number = auth_number;
    r.batch_number = batch_number;
    r.card_number = card_number;
    r.expire_date = expire_date;
    r.hostserial_number = hostserial_number;
    r.iss_name = iss_name;
    r.iss_number = iss_number;
    // Bare LFs become CR LF (an existing CR LF stays as it is), then NULs go.
    std::string mem;
    for (std::size_t i = 0; i < mem_content.size(); ++i) {
        char c = mem_content[i];
        if (c == '\n' && (i == 0 || mem_content[i - 1] != '\r')) mem += '\r';
        mem += c;
    }
    std::erase(mem, '\0');
    r.mem_content = mem;
    r.merchant_name = merchant_name;
    r.merchant_number = merchant_number;
    r.old_trace_number = old_trace_number;
    r.operator_number = operator_number;
    r.posc_number = posc_number;
    r.pos_number = pos_number;
    r.pos_trace_number = reference_number;
    r.rej_code = rej_code;
    r.rej_code_explain = rejcode_explain;
    r.swipe_type = swipe_type;
    r.store_number = store_number;
    r.terminal_number = terminal_number;
    r.trans_amount = cents_to_cy(trans_amount);
    r.tips = cents_to_cy(tips);
    r.total = cents_to_cy(total);
    r.trans_date = trans_date;
    r.trans_time = trans_time;
    double tt = leading_number(trans_type);
    r.trans_type = static_cast<std::int32_t>(tt > 2e9 ? 0 : tt < -2e9 ? 0 : round_half_away(tt));
    r.trans_check = trans_check;
    r.balance_amount = round_half_away(leading_number(balance_amount) * 10000.0);
}

}  // namespace pos
