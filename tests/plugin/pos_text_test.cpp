// The bank-card calls' own rules: the amount text, the argument limits and the result text
// built from a response whose fields the test chooses.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "js_literal.hpp"
#include "plugin/pos_text.hpp"
#include "plugin/qelvantopluginAPI.hpp"

using namespace qelvanto;
using plugintest::js_keys;
using plugintest::js_value;
using plugintest::parse_js_object;

namespace {

// The order counts: js_keys results are compared with this list as a whole, so a missing, extra or
// moved key fails. Date and time share the one key TransDate.
const std::vector<std::string> kKeys = {"success",     "TransType",  "RejCode",        "RejCodeExplain",
                                        "MerchantName", "MerchantNumber", "TerminalNumber", "UserAccount",
                                        "TransAmount", "IssNumber",  "IssName",        "CardNumber",
                                        "BatchNumber", "PosTraceNumber", "AuthNumber", "TransDate"};

// The baseline the result-text tests start from, each changing what it needs in its own copy.
// Amounts are in ten-thousandths, so 199900 reads as 19.99.
PosReadout approved() {
    PosReadout r;
    r.rej_code = "00";
    r.rej_code_explain = "交易成功";
    r.merchant_name = "星光超市";
    r.merchant_number = "898310048161234";
    r.terminal_number = "10293847";
    r.operator_number = "01";
    r.trans_amount = 199900;
    r.iss_number = "01030000";
    r.iss_name = "农业银行";
    r.card_number = "622848******1234";
    r.batch_number = "000123";
    r.pos_trace_number = "000456";
    r.auth_number = "654321";
    r.trans_date = "20240115";
    r.trans_time = "143015";
    return r;
}

// The value a key carries when nothing is cut.
std::string uncut(const PosReadout& r, const std::string& key) {
    // A field that could not be read is expected as an empty value, its key still present.
    auto v = [](const std::optional<std::string>& s) { return s.value_or(""); };
    // Fixed, because the test that uses this helper passes "A1" as the tag for every row.
    if (key == "TransType") return "A1";
    if (key == "RejCode") return v(r.rej_code);
    if (key == "RejCodeExplain") return v(r.rej_code_explain);
    if (key == "MerchantName") return v(r.merchant_name);
    if (key == "MerchantNumber") return v(r.merchant_number);
    if (key == "TerminalNumber") return v(r.terminal_number);
    if (key == "UserAccount") return v(r.operator_number);
    // An unread amount gives an empty text, which keeps it apart from a real zero, "0.00".
    if (key == "TransAmount") return r.trans_amount ? format_currency(*r.trans_amount) : "";
    if (key == "IssNumber") return v(r.iss_number);
    if (key == "IssName") return v(r.iss_name);
    if (key == "CardNumber") return v(r.card_number);
    if (key == "BatchNumber") return v(r.batch_number);
    if (key == "PosTraceNumber") return v(r.pos_trace_number);
    if (key == "AuthNumber") return v(r.auth_number);
    // Joined with no separator: "20240115" and "143015" give "20240115143015". If the time is
    // missing, the date stands alone.
    if (key == "TransDate") return v(r.trans_date) + v(r.trans_time);
    return "?";
}

}  // namespace

// Text without a number gives 0, while a number out of range, an infinity or NaN gives no value at
// all. 19.99 has no exact double, so its product with 10000 falls just under 199900 and truncates
// to 199899. Near 2^63 doubles lie 1024 apart, which is why 922337203685477 does not end in 0000.
TEST(PosText, AmountTextToCurrency) {
    struct Case { const char* text; std::optional<int64_t> currency; };
    const Case cases[] = {
        {"19.99", 199899},          // truncated, never rounded
        {"12.34", 123400},
        {"abc", 0},                 // no number: an amount of 0 (the terminal refuses it)
        {"", 0},
        {"12.34abc", 123400},
        {" 5", 50000},
        {"1e3", 10000000},
        {"-1.5", -15000},
        {"0.00009", 0},
        {"922337203685477", 9223372036854769664},  // the product as a double holds it
        {"922337203685478", std::nullopt},  // × 10000 is past 2^63
        {"-922337203685478", std::nullopt},
        {"1e300", std::nullopt},
        {"inf", std::nullopt},
        {"-Infinity", std::nullopt},
        {"NaN", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(amount_to_currency(parse_amount_text(c.text)), c.currency) << c.text;
}

// Formatting rounds where parsing truncates, so 199899 (19.9899) still reads 19.99. The last row
// is the largest int64_t, 922337203685477.5807; doubles of that size lie 0.125 apart, and the
// nearest, .625, prints as .62.
TEST(PosText, CurrencyAsTwoDecimals) {
    const std::pair<int64_t, const char*> cases[] = {
        {199899, "19.99"}, {199900, "19.99"}, {123400, "12.34"}, {0, "0.00"},
        {50, "0.01"},      {-15000, "-1.50"}, {9223372036854775807, "922337203685477.62"},
    };
    for (auto [cy, text] : cases) EXPECT_EQ(format_currency(cy), text) << cy;
}

// Lengths are those of the ANSI code page, where each of these Chinese characters takes two bytes,
// not the three it has in UTF-8.
TEST(PosText, ArgumentLimitsCountAnsiBytes) {
    EXPECT_EQ(ansi_length("A1"), 2u);
    EXPECT_EQ(ansi_length("中文"), 4u);
    // A character that does not fit whole is dropped: three bytes hold 中, but the second character
    // would need a fourth.
    EXPECT_EQ(ansi_prefix("中文abc", 3), "中");
    EXPECT_EQ(ansi_prefix("a中文", 4), "a中");
    EXPECT_EQ(ansi_prefix(std::string(60, 'x'), kPosTagMax), std::string(49, 'x'));
    EXPECT_EQ(ansi_round_trip("A1中"), "A1中");
    // The four UTF-8 bytes of the emoji come back as a single question mark.
    EXPECT_EQ(ansi_round_trip("A\xF0\x9F\x98\x80"), "A?");  // the code page has no emoji
}

TEST(PosText, FailureText) {
    EXPECT_EQ(pos_failure_text("A1"), "{ success:false,TransType:'A1',RejCode:'Y0' }");
    EXPECT_EQ(pos_failure_text(""), "{ success:false,TransType:'',RejCode:'Y0' }");
    // In the text itself this is one backslash before the quote, so a tag holding a quote cannot
    // end the literal early.
    EXPECT_EQ(pos_failure_text("a'b"), "{ success:false,TransType:'a\\'b',RejCode:'Y0' }");
}

TEST(PosText, ResultTextOfAnApprovedSale) {
    // Compared character for character, since the tests that parse the text would not notice a
    // change in its spacing or quoting.
    EXPECT_EQ(pos_result_text("A1", approved()),
              "{ success:true,TransType:'A1',RejCode:'00',RejCodeExplain:'交易成功',MerchantName:'星光超市',"
              "MerchantNumber:'898310048161234',TerminalNumber:'10293847',UserAccount:'01',TransAmount:'19.99',"
              "IssNumber:'01030000',IssName:'农业银行',CardNumber:'622848******1234',BatchNumber:'000123',"
              "PosTraceNumber:'000456',AuthNumber:'654321',TransDate:'20240115143015' }");
}

TEST(PosText, ResultTextRows) {
    struct Case {
        const char* name;
        // A plain function pointer suffices because these lambdas capture nothing. The
        // long-response rows capture repeat and so need std::function.
        void (*change)(PosReadout&);
        const char* key;
        const char* value;
        bool success;
    };
    // Only the exact code "00" means success: "0", "00 " and an empty or unread code do not. Any
    // other unread field leaves success true and just empties its value.
    const Case cases[] = {
        {"approved", [](PosReadout&) {}, "RejCode", "00", true},
        {"code 0", [](PosReadout& r) { r.rej_code = "0"; }, "RejCode", "0", false},
        {"code Y0", [](PosReadout& r) { r.rej_code = "Y0"; }, "RejCode", "Y0", false},
        {"code with a blank", [](PosReadout& r) { r.rej_code = "00 "; }, "RejCode", "00 ", false},
        {"empty code", [](PosReadout& r) { r.rej_code = ""; }, "RejCode", "", false},
        {"unreadable code", [](PosReadout& r) { r.rej_code.reset(); }, "RejCode", "", false},
        {"unreadable amount", [](PosReadout& r) { r.trans_amount.reset(); }, "TransAmount", "", true},
        {"unreadable time", [](PosReadout& r) { r.trans_time.reset(); }, "TransDate", "20240115", true},
        {"unreadable merchant", [](PosReadout& r) { r.merchant_name.reset(); }, "MerchantName", "", true},
        {"truncated amount", [](PosReadout& r) { r.trans_amount = 199899; }, "TransAmount", "19.99", true},
        {"line separators", [](PosReadout& r) { r.merchant_name = "a\u2028b\u2029c"; }, "MerchantName",
         "a\u2028b\u2029c", true},
        {"quote and backslash", [](PosReadout& r) { r.rej_code_explain = "it's \\ok\r\n"; }, "RejCodeExplain",
         "it's \\ok\r\n", true},
    };
    for (const Case& c : cases) {
        PosReadout r = approved();
        c.change(r);
        const std::string text = pos_result_text("A1", r);
        auto obj = parse_js_object(text);
        // An assertion, because the checks below dereference obj.
        ASSERT_TRUE(obj) << c.name << ": " << text;
        EXPECT_EQ(js_keys(*obj), kKeys) << c.name;
        EXPECT_EQ(js_value(*obj, "success"), c.success ? "true" : "false") << c.name;
        EXPECT_EQ(js_value(*obj, c.key), c.value) << c.name;
        EXPECT_EQ(js_value(*obj, "TransType"), "A1") << c.name;
    }
    // A void echoes the empty tag.
    EXPECT_NE(pos_result_text("", approved()).find(",TransType:'',"), std::string::npos);
    // U+2028/9 never stand raw in the text.
    PosReadout r = approved();
    // Checked in the raw text, as a parsed value cannot show whether the character was escaped.
    // Older JavaScript takes a raw U+2028 in a string literal as a line end.
    r.iss_name = "\u2028";
    EXPECT_NE(pos_result_text("A1", r).find("IssName:'\\u2028'"), std::string::npos);
}

TEST(PosText, LongResponsesAreShortenedIntoAWholeLiteral) {
    auto repeat = [](const std::string& unit, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += unit;
        return out;
    };
    struct Case {
        const char* name;
        std::function<void(PosReadout&)> change;
        std::vector<std::string> whole;  // keys whose values stay as they were
        std::vector<std::string> emptied = {};
    };
    // The rows pin which values give way: the explanation first, then the merchant name. In the
    // quote row every character takes two bytes once escaped, so a cut between backslash and quote
    // would spoil the literal.
    const std::vector<Case> cases = {
        {"long explanation", [&](PosReadout& r) { r.rej_code_explain = repeat("农", 300); },
         {"TransType", "RejCode", "MerchantName", "IssName", "CardNumber", "TransDate", "PosTraceNumber", "TransAmount"}},
        {"escapes at the cut", [&](PosReadout& r) { r.rej_code_explain = repeat("'", 400); },
         {"RejCode", "MerchantName", "IssName", "CardNumber", "TransDate"}},
        {"explanation, then merchant", [&](PosReadout& r) {
             // Each text is 300 bytes in UTF-8. The explanation has to be emptied entirely, and
             // issuer, card and date still stay whole.
             r.rej_code_explain = repeat("农", 100);
             r.merchant_name = repeat("星", 100);
         },
         {"IssName", "CardNumber", "TransDate", "AuthNumber"},
         {"RejCodeExplain"}},
        {"every text long", [&](PosReadout& r) {
             // Twelve fields of 300 bytes each; the code, amount and trace number are left alone
             // and must survive whole.
             for (auto* f : {&r.rej_code_explain, &r.merchant_name, &r.merchant_number, &r.terminal_number,
                             &r.operator_number, &r.iss_number, &r.iss_name, &r.card_number, &r.batch_number,
                             &r.auth_number, &r.trans_date, &r.trans_time})
                 *f = repeat("农", 100);
         },
         {"RejCode", "TransAmount", "PosTraceNumber"}},
        {"a long code", [&](PosReadout& r) { r.rej_code = repeat("9", 600); }, {"TransAmount"}},
    };
    for (const Case& c : cases) {
        PosReadout r = approved();
        c.change(r);
        const std::string text = pos_result_text("A1", r);
        EXPECT_LE(text.size(), kPosTextMax) << c.name;
        auto obj = parse_js_object(text);
        ASSERT_TRUE(obj) << c.name << ": " << text;
        EXPECT_EQ(js_keys(*obj), kKeys) << c.name;
        // uncut reads r after the change, so the expected value is the full one the row set.
        for (const std::string& key : c.whole) EXPECT_EQ(js_value(*obj, key), uncut(r, key)) << c.name << " " << key;
        // What is kept of a cut value is its beginning, in whole characters.
        for (const std::string& key : kKeys) {
            // success is not a field of the readout, and uncut has no value for it.
            if (key == "success") continue;
            const std::string kept = js_value(*obj, key), was = uncut(r, key);
            EXPECT_EQ(was.compare(0, kept.size(), kept), 0) << c.name << " " << key;
            // The first byte dropped must not be a UTF-8 continuation byte (10xxxxxx). 农 is E5 86
            // 9C: a cut after three bytes meets the next E5 and passes, one after four meets 86
            // and fails.
            EXPECT_TRUE(kept.size() == was.size() || kept.size() == 0 || (static_cast<unsigned char>(was[kept.size()]) & 0xC0) != 0x80)
                << c.name << " " << key;
        }
        for (const std::string& key : c.emptied) EXPECT_EQ(js_value(*obj, key), "") << c.name << " " << key;
        // Judged by the full code, not by what was kept of it; no row here resets rej_code, so it
        // can be dereferenced.
        EXPECT_EQ(js_value(*obj, "success"), *r.rej_code == "00" ? "true" : "false") << c.name;
    }
}
