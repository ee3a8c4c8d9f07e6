#include <gtest/gtest.h>

#include "helpers.hpp"
#include "poslib/comdata.hpp"
#include "poslib/driver.hpp"

using namespace pos;
using postest::hex;
using postest::to_hex;

namespace {

std::string tags_of(const Bytes& frame) {
    std::string t;
    std::size_t n = frame.size() - 5;
    for (std::size_t p = 3; p < 3 + n;) {
        char b[8];
        std::snprintf(b, sizeof b, "%s%02X", t.empty() ? "" : " ", frame[p + 1]);
        t += b;
        p += 4 + (frame[p + 2] << 8 | frame[p + 3]);
    }
    return t;
}

}  // namespace

TEST(Frames, GoldenRequests) {
    struct Case { const char* name; std::function<void(ComData&)> fill; int type; const char* frame; };
    const Case cases[] = {
        {"sale", [](ComData& d) { d.app_name = "APP1"; d.trans_amount = "000000001234"; }, 2,
         "02 00 29 9F 00 00 04 \"APP1\" 9F 01 00 01 02 9F 02 00 0C \"000000001234\" 03 C9"},
        {"link test", [](ComData& d) { d.app_name = "MANAGER"; }, 7,
         "02 00 32 9F 00 00 07 \"MANAGER\" 9F 01 00 01 07 9F 02 00 0C \"            \" 03 F3"},
        {"forward with answer",
         [](ComData& d) { d.app_name = "APP1"; d.rej_code = "00"; d.content_to = hex("00 03 41 42 43"); }, 17,
         "02 00 28 9F 00 00 04 \"APP1\" 9F 01 00 01 11 9F 14 00 02 30 30 9F 15 00 05 00 03 41 42 43 03 0B"},
        {"forward after host failure", [](ComData& d) { d.app_name = "APP1"; d.rej_code = "-114"; }, 17,
         "02 00 19 9F 00 00 04 \"APP1\" 9F 01 00 01 11 9F 14 00 02 2D 31 03 EA"},
    };
    for (const Case& c : cases) {
        ComData d;
        c.fill(d);
        ASSERT_EQ(d.pack_send_data(static_cast<std::uint8_t>(c.type)), 0) << c.name;
        EXPECT_EQ(to_hex(d.com_send), to_hex(hex(c.frame))) << c.name;
        // Packing clears the record for the answer.
        EXPECT_EQ(d.app_name, "") << c.name;
        EXPECT_FALSE(d.content_to) << c.name;
    }
}

TEST(Frames, TagSetPerTransactionType) {
    struct Case { int type; bool check; bool block; const char* tags; };
    const Case cases[] = {
        {1, false, false, "00 01"},
        {1, true, false, "00 01 1A"},
        {2, false, false, "00 01 02 06 1E 1F 20 23"},
        {7, true, false, "00 01 1A 02 06 1E 1F 20 23"},
        {14, false, false, "00 01 02 06 1E 1F 20 23"},
        {15, false, false, "00 01"},
        {16, false, false, "00 01 02 06 1E 1F 20 23"},
        {17, false, false, "00 01 14"},
        {17, false, true, "00 01 14 15"},
        {21, false, false, "00 01"},
        {22, false, false, "00 01 02 06 1E 1F 20 23"},
        {26, true, false, "00 01 1A"},
    };
    for (const Case& c : cases) {
        ComData d;
        d.app_name = "  A  ";
        d.operator_number = "01";
        d.store_number = "S";
        d.pos_number = "P";
        d.old_trace_number = "000001";
        d.balance_amount = "1.00";
        d.rej_code = "00";
        if (c.check) d.trans_check = "CHK";
        if (c.block) d.content_to = Bytes{};
        ASSERT_EQ(d.pack_send_data(static_cast<std::uint8_t>(c.type)), 0);
        EXPECT_EQ(tags_of(d.com_send), c.tags) << "type " << c.type;
        EXPECT_EQ(d.com_send[7], 'A') << "APPNAME is sent trimmed";
    }
    // Empty optional texts are left out, the amount never is.
    ComData d;
    ASSERT_EQ(d.pack_send_data(2), 0);
    EXPECT_EQ(tags_of(d.com_send), "00 01 02");
}

TEST(Frames, BodyLimit) {
    for (auto [size, expected] : {std::pair{9999u, 0}, std::pair{10000u, -102}}) {
        ComData d;
        // 9F00 (4) + 9F01 (5) + 9F1A header (4) + check text
        d.trans_check = std::string(size - 13, 'x');
        d.app_name = "";
        int r = d.pack_send_data(1);
        EXPECT_EQ(r, expected) << size;
        if (r == 0) {
            EXPECT_EQ(d.com_send.size(), size + 5);
            EXPECT_EQ(d.com_send[1], 0x99);
            EXPECT_EQ(d.com_send[2], 0x99);
        } else {
            EXPECT_FALSE(d.trans_check.empty()) << "a refused record is kept";
        }
    }
}

TEST(Answers, ParsingTable) {
    struct Case { const char* name; const char* frame; int result; std::function<void(const ComData&)> check; };
    const Case cases[] = {
        {"type 14 whatever the check byte", "02 00 05 9F 01 00 01 0E 03 00", 0,
         [](const ComData& d) { EXPECT_EQ(d.trans_type, "14"); }},
        {"length 0 keeps the member", "02 00 04 9F 03 00 00 03 00", 0,
         [](const ComData& d) { EXPECT_EQ(d.merchant_name, "old"); }},
        {"unknown and unused tags skipped", "02 00 16 9F 30 00 01 41 9F 21 00 01 42 9F 03 00 02 \"OK\" 03 00", 0,
         [](const ComData& d) { EXPECT_EQ(d.merchant_name, "OK"); }},
        {"length high byte 0x80", "02 00 05 9F 03 80 01 41 03 00", -109,
         [](const ComData& d) { EXPECT_EQ(d.merchant_name, "old"); }},
        {"overrun keeps what came before", "02 00 11 9F 01 00 01 02 9F 03 00 09 41 42 03 00", -109,
         [](const ComData& d) { EXPECT_EQ(d.trans_type, "2"); EXPECT_EQ(d.merchant_name, "old"); }},
        {"not STX", "06 00 05 9F 01 00 01 0E 03 97", -109,
         [](const ComData& d) { EXPECT_EQ(d.trans_type, ""); EXPECT_EQ(d.merchant_name, "old"); }},
        {"GBK name decoded and trimmed", "02 00 10 9F 03 00 06 20 D0 C7 B9 E2 20 03 00", 0,
         [](const ComData& d) { EXPECT_EQ(d.merchant_name, "星光"); }},
        {"fixed 15 padded, 8 cut", "02 00 21 9F 04 00 03 \"123\" 9F 05 00 0A \"ABCDEFGHIJ\" 03 00", 0,
         [](const ComData& d) {
             EXPECT_EQ(d.merchant_number, "123            ");
             EXPECT_EQ(d.terminal_number, "ABCDEFGH");
         }},
        {"host address normalised", "02 00 19 9F 16 00 0F \"010.001.002.003\" 03 00", 0,
         [](const ComData& d) { EXPECT_EQ(d.ip_address, "10.1.2.3"); }},
        {"host address of three parts", "02 00 09 9F 16 00 05 \"1.2.3\" 03 00", -109, [](const ComData&) {}},
        {"host block kept raw", "02 00 08 9F 15 00 04 00 02 51 52 03 00", 0,
         [](const ComData& d) { ASSERT_TRUE(d.content_to); EXPECT_EQ(to_hex(*d.content_to), "00 02 51 52"); }},
        {"empty body", "02 00 00 03 03", 0, [](const ComData& d) { EXPECT_EQ(d.merchant_name, "old"); }},
        {"non-BCD length reads to its first non-digit", "02 0A 00 9F 01 00 01 0E 03 00", 0,
         [](const ComData& d) { EXPECT_EQ(d.trans_type, ""); }},
        {"shorter than a header", "02 00", -109, [](const ComData&) {}},
    };
    for (const Case& c : cases) {
        ComData d;
        d.merchant_name = "old";
        d.com_back = hex(c.frame);
        EXPECT_EQ(d.get_back_data(), c.result) << c.name;
        SCOPED_TRACE(c.name);
        c.check(d);
    }
}

TEST(Answers, LongTextValueAccepted) {
    ComData d;
    std::string v(6000, 'm');
    Bytes f = hex("02 60 04 9F 13 17 70");
    f.insert(f.end(), v.begin(), v.end());
    f.push_back(3);
    f.push_back(0);
    d.com_back = f;
    ASSERT_EQ(d.get_back_data(), 0);
    EXPECT_EQ(d.mem_content.size(), 6000u);
}

TEST(Helpers, NormalizeIp) {
    const std::pair<const char*, const char*> cases[] = {
        {"010.001.002.003", "10.1.2.3"}, {" 192.168.001.010 ", "192.168.1.10"}, {"a.1.2.3", "0.1.2.3"},
        {"1.2.3.4.5", "1.2.3.4"}, {"1.2.3", nullptr}, {"", nullptr},
    };
    for (auto [in, out] : cases) {
        auto r = normalize_ip(in);
        if (out) EXPECT_EQ(r.value_or("<none>"), out) << in;
        else EXPECT_FALSE(r) << in;
    }
    EXPECT_EQ(bytes_to_hex(hex("9F 0b").data(), 4), "9F0B");
    EXPECT_EQ(to_hex(hex_to_bytes("0a1B", 4)), "0A 1B");
}

TEST(Frames, BcdLengthBothWays) {
    const std::pair<std::size_t, const char*> lengths[] = {{0, "00 00"}, {29, "00 29"}, {123, "01 23"}, {9999, "99 99"}};
    for (auto [n, bytes] : lengths) {
        auto b = bcd_length(n);
        EXPECT_EQ(to_hex(Bytes(b.begin(), b.end())), bytes) << n;
        EXPECT_EQ(bcd_length_of(b.data()), n) << n;
    }
    // What a terminal might send that is not BCD: reading stops at the first hex letter.
    const std::pair<const char*, std::size_t> odd[] = {{"1A 00", 1}, {"A0 00", 0}, {"09 F9", 9}, {"FF FF", 0}};
    for (auto [bytes, n] : odd) EXPECT_EQ(bcd_length_of(hex(bytes).data()), n) << bytes;
}

TEST(Answers, CopyToResponse) {
    ComData d;
    d.trans_amount = "000000001234";
    d.tips = "000000000050";
    d.total = "            ";
    d.balance_amount = "12.34";
    d.mem_content = std::string("A\nB\r\nC\0D", 8);
    d.trans_type = "2";
    d.merchant_number = "12345          ";
    d.terminal_number = "1234    ";
    d.reference_number = "000456";
    d.rej_code = "00";
    Response r;
    r.memo = "keep";
    r.card_name = "VISA";
    r.card_back = 7;
    d.copy_to_response(r);
    EXPECT_EQ(r.trans_amount, 123400);
    EXPECT_EQ(r.tips, 5000);
    EXPECT_EQ(r.total, 0);
    EXPECT_EQ(r.balance_amount, 123400);
    EXPECT_EQ(r.mem_content, "A\r\nB\r\nCD");
    EXPECT_EQ(r.trans_type, 2);
    EXPECT_EQ(r.merchant_number, "12345          ");
    EXPECT_EQ(r.terminal_number, "1234    ");
    EXPECT_EQ(r.pos_trace_number, "000456");
    EXPECT_EQ(r.rej_code, "00");
    EXPECT_EQ(r.memo, "keep");
    EXPECT_EQ(r.card_name, "VISA");
    EXPECT_EQ(r.card_back, 7);
    ComData empty;
    empty.copy_to_response(r);
    EXPECT_EQ(r.trans_type, 0);
}

TEST(Driver, AmountField) {
    const std::pair<Currency, const char*> cases[] = {
        {123400, "000000001234"}, {199899, "000000001999"}, {199850, "000000001999"}, {199849, "000000001998"},
        {0, "000000000000"},      {99'999'999'999'949LL, "999999999999"},
        {99'999'999'999'950LL, nullptr}, {-50000, nullptr}, {-1, nullptr},
    };
    for (auto [cy, out] : cases) {
        auto r = amount_field(cy);
        if (out) EXPECT_EQ(r.value_or("<refused>"), out) << cy;
        else EXPECT_FALSE(r) << cy;
    }
}

TEST(Driver, TransTypeTables) {
    for (int t = -2; t <= 40; ++t) {
        bool run = (t >= 1 && t <= 16) || (t >= 18 && t <= 20) || (t >= 22 && t <= 25) || t == 33;
        EXPECT_EQ(check_trans_type(t), run) << t;
        bool keep = (t >= 1 && t <= 15) || t == 18 || t == 20 || (t >= 23 && t <= 25) || t == 33;
        EXPECT_EQ(map_back_trans_type(t), keep ? t : -1) << t;
    }
}
