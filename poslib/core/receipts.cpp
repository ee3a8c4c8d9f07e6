/*
 * Builds sale and settlement receipts and appends them to a file, one laid-out line at a time.
 * Text passes through align_line, which measures in GBK bytes and breaks what is too long, and
 * then through ReceiptFile, which converts, writes and flushes it. The first failure silences the
 * later lines and comes out at close(), so the print functions need no checks between lines.
 */
#include "poslib/receipts.hpp"

#include <cstdio>
#include <vector>

#include "poslib/ansi.hpp"

namespace pos {

namespace {

// The greedy 38-byte pieces of a GBK text, never splitting a double-byte character.
std::string cut_lines(const std::string& utf8) {
    const std::string g = to_ansi(utf8);
    const std::size_t n = g.size();
    std::string out;
    std::size_t i = 0;
    for (;;) {
        std::size_t end = i;
        while (end < n) {
            // A byte from 0x81 up leads a two-byte character unless it is the last byte; with 37
            // bytes taken, such a character goes to the next piece.
            std::size_t w = (static_cast<unsigned char>(g[end]) >= 0x81 && end + 1 < n) ? 2 : 1;
            if (end + w - i > kReceiptWidth) break;
            end += w;
        }
        out += from_ansi(std::string_view(g).substr(i, end - i));
        // Tested against what was left before this piece: 40 bytes give two pieces with one break
        // between them, 76 bytes two pieces with a break after each.
        if (n - i >= kReceiptWidth) out += "\r\n";
        if (end == i) break;
        i = end;
    }
    return out;
}

// Owns the handle, opened for appending so that copies follow one another in the same file. good_
// turns false at the first failed line and stays so; the destructor closes the file if close() was
// not reached.
class ReceiptFile {
public:
    explicit ReceiptFile(const std::string& path) : f_(std::fopen(path.c_str(), "ab")) {}
    ~ReceiptFile() {
        if (f_) std::fclose(f_);
    }
    bool ok() const { return f_ != nullptr && good_; }
    // One line: the text laid out, then CR LF.
    void line(const std::string& text, char align = 'L') {
        if (!ok()) return;
        auto laid = align_line(text, align);
        if (!laid) {
            good_ = false;
            return;
        }
        std::string g = to_ansi(*laid) + "\r\n";
        // Flushing line by line brings out here a write error that stdio would otherwise hold back
        // until later.
        if (std::fwrite(g.data(), 1, g.size(), f_) != g.size() || std::fflush(f_) != 0) good_ = false;
    }
    int close() {
        if (!f_) return E_RECEIPT_CODE;
        // Closing can fail too and then fails the receipt. f_ is cleared either way, so the
        // destructor does not close it again.
        bool flushed = std::fclose(f_) == 0;
        f_ = nullptr;
        return good_ && flushed ? 0 : E_RECEIPT_CODE;
    }
    static constexpr int E_RECEIPT_CODE = -116;

private:
    std::FILE* f_;
    bool good_ = true;
};

const std::string kEq(kReceiptWidth, '=');
const std::string kDash(kReceiptWidth, '-');

std::string date_time(const Response& r) {
    return format_digits(r.trans_date, "0000/00/00") + "  " + format_digits(r.trans_time, "00:00:00");
}

}  // namespace

std::optional<std::string> align_line(const std::string& text, char alignment) {
    const std::size_t n = ansi_len(text);
    const bool crlf = text.find("\r\n") != std::string::npos;
    switch (alignment) {
    case 'L': return n <= kReceiptWidth || crlf ? text : cut_lines(text);
    case 'C':
    case 'R':
        // The next test lets text with its own line breaks through at any length; without this
        // exit, the subtraction would wrap round to a huge pad. ReceiptFile treats the empty
        // result as a failed receipt.
        if (crlf && n > kReceiptWidth) return std::nullopt;
        if (n <= kReceiptWidth || crlf) {
            std::size_t pad = kReceiptWidth - n;
            // Half the free bytes, rounded down: a 10-byte title gets 14 spaces in front.
            if (alignment == 'C') pad /= 2;
            return std::string(pad, ' ') + text;
        }
        return cut_lines(text);
    default: return std::string();
    }
}

std::string trans_type_name(std::int32_t type) {
    switch (type) {
    case SALE: return "消费(SALE)";
    case VOID: return "撤销(VOID)";
    case SETTLE: return "结算(SETTLE)";
    // Other codes give an empty name, so the receipt line shows its label alone.
    default: return "";
    }
}

std::string format_amount(Currency cy) {
    bool neg = cy < 0;
    // Negated as unsigned, because the lowest 64-bit value has no positive counterpart.
    unsigned long long a = neg ? 0ULL - static_cast<unsigned long long>(cy) : static_cast<unsigned long long>(cy);
    // 12345678 becomes 123457 cents and prints as 1,234.57.
    unsigned long long cents = (a + 50) / 100;  // half away from zero
    std::string whole = std::to_string(cents / 100);
    std::string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i && (whole.size() - i) % 3 == 0) grouped += ',';
        grouped += whole[i];
    }
    char frac[4];
    std::snprintf(frac, sizeof frac, "%02llu", cents % 100);
    // The sign depends on the rounded value: -49 comes to 0 cents and prints as 0.00, -50 as
    // -0.01.
    return (neg && cents ? "-" : "") + grouped + "." + frac;
}

// Puts digits into the zeros of the pattern, right-aligned: 93005 under 00:00:00 becomes 09:30:05,
// and 1093005 becomes 109:30:05. Text that is empty or holds anything but digits comes back
// unchanged.
std::string format_digits(const std::string& value, const std::string& pattern) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return value;
    std::size_t slots = 0;
    for (char c : pattern) slots += c == '0';
    std::string digits = value;
    if (digits.size() < slots) digits.insert(0, slots - digits.size(), '0');
    // Extra leading digits go in front of the pattern, as a number format would put them.
    std::size_t extra = digits.size() - slots;
    std::string out = digits.substr(0, extra);
    std::size_t k = extra;
    for (char c : pattern) out += c == '0' ? digits[k++] : c;
    return out;
}

std::string mask_card_number(const std::string& card) {
    if (card.size() < 13 || card.size() > 19 || card.find_first_not_of("0123456789") != std::string::npos)
        return card;
    // The length stays the same: 16 digits keep the first six and the last four, with six stars
    // between. At least 13 digits are present here, so the star count cannot go below three.
    return card.substr(0, 6) + std::string(card.size() - 10, '*') + card.substr(card.size() - 4);
}

// The merchant's lines under the title, the same on every receipt.
static void merchant_lines(ReceiptFile& f, const Response& r) {
    f.line(kDash);
    f.line("商户名称(MERCHANT NAME)");
    f.line(r.merchant_name);
    f.line("商户编号(MERCHANT NUMBER)");
    f.line(r.merchant_number);
    f.line("终端编号(TERMINAL NUMBER)");
    f.line(r.terminal_number);
    f.line("操作员号(OPERATOR)" + r.operator_number);
}

int print_sale_receipt(const std::string& file, const Response& r, bool reprint, const std::string& label,
                       const std::string& appname) {
    ReceiptFile f(file);
    if (!label.empty()) f.line(label);
    f.line(kEq);
    f.line("Korvend支付", 'C');
    f.line("POS 签购单", 'C');
    merchant_lines(f, r);
    f.line("日期/时间(DATE/TIME):");
    f.line(date_time(r));
    f.line(kDash);
    f.line("交易类型:" + trans_type_name(r.trans_type), 'C');
    f.line("发卡行(ISS):" + r.iss_name);
    f.line("发卡行号(ISS NO):" + r.iss_number);
    f.line("收单行号(ACQ NO):" + r.acq_number);
    f.line("卡号(CARD NUMBER):");
    f.line(mask_card_number(r.card_number) + "  " + r.swipe_type);
    f.line("批次号(BATCH NO):" + r.batch_number);
    f.line("凭证号(VOUCHER NO):" + r.pos_trace_number);
    f.line("授权号(AUTH. NO):" + r.auth_number);
    f.line("交易参考号(REF. NO):" + r.hostserial_number);
    f.line("金额(AMOUNT):");
    // A VOID prints with its sign turned: 50000 shows as -5.00.
    f.line(format_amount(r.trans_type == VOID ? -r.trans_amount : r.trans_amount));
    f.line(kDash);
    f.line("备注/REFERENCE");
    f.line(r.mem_content);
    f.line(kDash);
    if (reprint) f.line("重打印/DUPLICATED");
    f.line("持卡人签名(SIGNATURE):");
    f.line(" ");
    f.line(kDash);
    f.line("本人确认以上交易，同意将其计入本卡账户");
    f.line("I ACKNOWLEDGE SATISFACTORY RECEIPT OF RELATIVE GOODS/SERVICE");
    f.line(kDash);
    f.line("POS版本号:" + appname);
    f.line(kDash);
    f.line(" ");
    f.line(" ");
    return f.close();
}

int print_sale_receipts(const std::string& file, const Response& r, int copies, bool reprint,
                        const std::string& appname) {
    if (copies == 1) return print_sale_receipt(file, r, reprint, "", appname);
    // Counts other than 1 and 2 write nothing and still return 0.
    if (copies != 2) return 0;
    // A failed first copy ends the job before the second one is started.
    if (int e = print_sale_receipt(file, r, reprint, "第一联 商户联", appname)) return e;
    return print_sale_receipt(file, r, reprint, "第二联 持卡人联", appname);
}

int print_settle_receipt(const std::string& file, const Response& r) {
    ReceiptFile f(file);
    f.line(kEq);
    f.line("Korvend支付", 'C');
    f.line("银行卡结算单", 'C');
    merchant_lines(f, r);
    f.line("批次号(BATCH NO):" + r.batch_number);
    f.line("日期/时间(DATE/TIME):");
    f.line(date_time(r));
    f.line(kDash);
    // Left alignment lets text with its own CR LF through whole, whatever its length.
    f.line(r.mem_content);
    f.line(kDash);
    return f.close();
}

}  // namespace pos
