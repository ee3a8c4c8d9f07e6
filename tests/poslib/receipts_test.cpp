/*
 * Checks receipts down to the exact bytes of the file. The tests fill a response from sample(),
 * alter a field or two, let the receipt functions write Print.txt in a temporary folder and
 * compare it with lines built here in UTF-8. Those lines become GBK with CRLF ends through iconv,
 * so a mistake in the library's conversion cannot hide by appearing on both sides. The last two
 * tests leave files aside and feed tables of strings and amounts straight to the alignment and
 * formatting functions.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iconv.h>

#include "helpers.hpp"
#include "poslib/receipts.hpp"
#include "qv/fs.hpp"

using namespace pos;

namespace {

// GBK through iconv directly, not through the library's own conversion.
std::string gbk(const std::string& u) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    // The buffer has room to spare: ASCII stays one byte, and a Chinese character shrinks from
    // three bytes in UTF-8 to two in GBK.
    std::string out(u.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(u.data());
    size_t il = u.size(), ol = out.size();
    char* o = out.data();
    iconv(cd, &in, &il, &o, &ol);
    iconv_close(cd);
    // iconv lowers ol by each byte it writes, so the size minus ol is the length of the result.
    // "银行" is 6 bytes in, the buffer is 16, ol ends at 12 and 4 bytes remain.
    out.resize(out.size() - ol);
    return out;
}

// The last line gets its CRLF too. An entry may hold line breaks of its own, which pass through
// unchanged, as the settlement text needs.
std::string file_of(const std::vector<std::string>& lines) {
    std::string s;
    for (auto& l : lines) s += gbk(l) + "\r\n";
    return s;
}

Response sample() {
    Response r;
    r.merchant_name = "星光超市";
    r.merchant_number = "898310048161234";
    r.terminal_number = "10293847";
    r.operator_number = "01";
    r.trans_date = "20240115";
    r.trans_time = "143015";
    r.trans_type = SALE;
    r.iss_name = "农业银行";
    r.iss_number = "01030000";
    r.acq_number = "48480000";
    r.card_number = "6228480012345671234";
    r.swipe_type = "S";
    r.batch_number = "000123";
    r.pos_trace_number = "000456";
    r.auth_number = "654321";
    r.hostserial_number = "123456789012";
    r.trans_amount = 12345000;  // 1,234.50
    r.mem_content = "谢谢惠顾";
    return r;
}

// A full receipt line is 38 bytes wide, counted in GBK, where a Chinese character takes two.
const std::string EQ(38, '='), DASH(38, '-');

// The parameters are the parts that differ between the sale tests; the rest repeats the values of
// sample(), so a change there must be made here too.
std::vector<std::string> sale_lines(const std::string& label, bool reprint, const std::string& type_line,
                                    const std::string& amount) {
    std::vector<std::string> l;
    if (!label.empty()) l.push_back(label);
    // Centred lines carry their left padding as written out: "POS 签购单" is 10 bytes in GBK, and (38
    // - 10) / 2 gives 14 spaces. An odd remainder rounds down: "Korvend支付" is 11 bytes, which
    // gives 13.
    l.insert(l.end(), {EQ, std::string(13, ' ') + "Korvend支付", std::string(14, ' ') + "POS 签购单", DASH,
                       "商户名称(MERCHANT NAME)", "星光超市", "商户编号(MERCHANT NUMBER)", "898310048161234",
                       "终端编号(TERMINAL NUMBER)", "10293847", "操作员号(OPERATOR)01", "日期/时间(DATE/TIME):",
                       "2024/01/15  14:30:15", DASH, type_line, "发卡行(ISS):农业银行",
                       "发卡行号(ISS NO):01030000", "收单行号(ACQ NO):48480000", "卡号(CARD NUMBER):",
                       "622848*********1234  S", "批次号(BATCH NO):000123", "凭证号(VOUCHER NO):000456",
                       "授权号(AUTH. NO):654321", "交易参考号(REF. NO):123456789012", "金额(AMOUNT):", amount,
                       DASH, "备注/REFERENCE", "谢谢惠顾", DASH});
    if (reprint) l.push_back("重打印/DUPLICATED");
    // The trailing space after "RECEIPT OF" counts: with it that line is exactly 38 bytes. The
    // single-space lines are real output as well.
    l.insert(l.end(), {"持卡人签名(SIGNATURE):", " ", DASH, "本人确认以上交易，同意将其计入本卡账户",
                       "I ACKNOWLEDGE SATISFACTORY RECEIPT OF ", "RELATIVE GOODS/SERVICE", DASH,
                       "POS版本号:APP1", DASH, " ", " "});
    return l;
}

}  // namespace

TEST(Receipts, SaleTwoCopiesWithReprintMark) {
    postest::TempDir dir;
    std::string f = dir.file("Print.txt");
    // Both copies go into one file, one after the other. They differ only in the label on top, and
    // both carry the reprint mark.
    ASSERT_EQ(print_sale_receipts(f, sample(), 2, true, "APP1"), 0);
    const std::string type_line = std::string(9, ' ') + "交易类型:消费(SALE)";
    auto a = sale_lines("第一联 商户联", true, type_line, "1,234.50");
    auto b = sale_lines("第二联 持卡人联", true, type_line, "1,234.50");
    EXPECT_EQ(qv::read_file(f).value_or(""), file_of(a) + file_of(b));
}

TEST(Receipts, VoidOneCopyAndRefundWithoutTypeName) {
    postest::TempDir dir;
    std::string f = dir.file("Print.txt");
    Response r = sample();
    r.trans_type = VOID;
    // A void prints a positive stored amount with a minus sign: 123400 is 12.34 and comes out as
    // -12.34. The refund below keeps the same amount and prints it without a sign.
    r.trans_amount = 123400;
    ASSERT_EQ(print_sale_receipts(f, r, 1, false, "APP1"), 0);
    EXPECT_EQ(qv::read_file(f).value_or(""),
              file_of(sale_lines("", false, std::string(9, ' ') + "交易类型:撤销(VOID)", "-12.34")));
    // With the first receipt gone, the next comparison sees the refund alone, whether the function
    // appends or overwrites.
    std::filesystem::remove(f);
    // A refund gets the bare caption with no name after it. It is 9 bytes wide, so the padding
    // grows from 9 spaces to 14.
    r.trans_type = REFUND;
    ASSERT_EQ(print_sale_receipts(f, r, 1, false, "APP1"), 0);
    EXPECT_EQ(qv::read_file(f).value_or(""), file_of(sale_lines("", false, std::string(14, ' ') + "交易类型:", "12.34")));
}

TEST(Receipts, Settlement) {
    postest::TempDir dir;
    std::string f = dir.file("Print.txt");
    Response r = sample();
    r.trans_type = SETTLE;
    // The text holds its own line break and must reach the file as it stands, between two dashed
    // lines.
    r.mem_content = "笔数:3\r\n金额:1,234.50";
    ASSERT_EQ(print_settle_receipt(f, r), 0);
    EXPECT_EQ(qv::read_file(f).value_or(""),
              file_of({EQ, std::string(13, ' ') + "Korvend支付", std::string(13, ' ') + "银行卡结算单", DASH,
                       "商户名称(MERCHANT NAME)", "星光超市", "商户编号(MERCHANT NUMBER)", "898310048161234",
                       "终端编号(TERMINAL NUMBER)", "10293847", "操作员号(OPERATOR)01", "批次号(BATCH NO):000123",
                       "日期/时间(DATE/TIME):", "2024/01/15  14:30:15", DASH, "笔数:3\r\n金额:1,234.50", DASH}));
}

TEST(Receipts, CopiesOtherThanOneOrTwoWriteNothing) {
    postest::TempDir dir;
    std::string f = dir.file("Print.txt");
    for (int copies : {0, 3, -1}) {
        // An unsupported number of copies still returns 0, so the missing file is the only sign
        // that nothing was printed.
        EXPECT_EQ(print_sale_receipts(f, sample(), copies, false, "A"), 0);
        EXPECT_FALSE(qv::file_exists(f)) << copies;
    }
}

TEST(Receipts, WriteFailureGives116) {
    postest::TempDir dir;
    std::string f = dir.file("Print.txt");
    std::filesystem::create_directory(f);  // root ignores permission bits, a folder it cannot write
    EXPECT_EQ(print_sale_receipts(f, sample(), 2, false, "A"), -116);
    EXPECT_EQ(print_settle_receipt(f, sample()), -116);
}

TEST(Receipts, AlignLine) {
    const std::string s38(38, 'a'), s40(40, 'b'), s76(76, 'c');
    struct Case { std::string in; char align; std::string out; };
    // Text over 38 bytes is broken with CRLF. Forty bytes leave a short last line without a line
    // end, while 76 bytes, two full lines, end with one. Text that already ends in CRLF is
    // returned unchanged although it is longer than a line.
    const Case cases[] = {
        {s38, 'L', s38},
        {s40, 'L', std::string(38, 'b') + "\r\nbb"},
        {s76, 'L', std::string(38, 'c') + "\r\n" + std::string(38, 'c') + "\r\n"},
        {"POS 签购单", 'C', std::string(14, ' ') + "POS 签购单"},
        {"银行卡结算单", 'C', std::string(13, ' ') + "银行卡结算单"},
        {"abc", 'R', std::string(35, ' ') + "abc"},
        {s40 + "\r\n", 'L', s40 + "\r\n"},
        {"abc", 'X', ""},
        {std::string(30, 'a') + "\r\n" + std::string(10, 'b'), 'C', "<fail>"},
        // 37 ASCII bytes then a Chinese character: the cut moves back rather than split it.
        {std::string(37, 'd') + "银行", 'L', std::string(37, 'd') + "\r\n银行"},
    };
    // The placeholder "<fail>" tells a missing result from the empty string that an unknown
    // alignment letter gives.
    for (const Case& c : cases) EXPECT_EQ(align_line(c.in, c.align).value_or("<fail>"), c.out) << c.in;
}

TEST(Receipts, Formats) {
    // Amounts are whole numbers of ten-thousandths. Digits past the second decimal are dropped, so
    // 12345678910 gives 1,234,567.89, and -10, a tenth of a cent, gives 0.00 without a minus sign.
    const std::pair<Currency, const char*> amounts[] = {
        {12345000, "1,234.50"}, {0, "0.00"}, {12345678910, "1,234,567.89"}, {-123400, "-12.34"}, {-10, "0.00"}};
    for (auto [cy, s] : amounts) EXPECT_EQ(format_amount(cy), s) << cy;
    struct D { const char* v; const char* p; const char* out; };
    // Digits fill the pattern from the right: "0115" leaves the year as zeros, and a ninth digit
    // is put in front of it. An empty value, or one with characters other than digits, comes back
    // unchanged.
    const D dates[] = {{"20240115", "0000/00/00", "2024/01/15"}, {"143015", "00:00:00", "14:30:15"},
                       {"0115", "0000/00/00", "0000/01/15"},     {"", "0000/00/00", ""},
                       {"2024-01-15", "0000/00/00", "2024-01-15"}, {"120240115", "0000/00/00", "12024/01/15"}};
    for (auto& d : dates) EXPECT_EQ(format_digits(d.v, d.p), d.out) << d.v;
    // The first six and last four digits stay, so 19 digits get nine stars. A number already
    // masked, or one of only six digits, is returned as it is.
    EXPECT_EQ(mask_card_number("6228480012345671234"), "622848*********1234");
    EXPECT_EQ(mask_card_number("622848******1234"), "622848******1234");
    EXPECT_EQ(mask_card_number("123456"), "123456");
}
