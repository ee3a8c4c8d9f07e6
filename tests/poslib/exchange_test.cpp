// The serial exchange against the terminal simulator on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "helpers.hpp"
#include "poslib/exchange.hpp"
#include "possim/posterminal.hpp"

using namespace pos;
using postest::hex;
using postest::to_hex;

namespace {

// Ticks of 20 ms and a 2 ms pause before sending. A time-out of 250 seconds is therefore about
// five seconds of real time.
const Timing kFast{20, 2};

// A terminal and the port that leads to it, for tests that make one or more exchanges without a
// whole transaction around them.
struct Line {
    possim::Terminal term;
    TerminalPort port{"COM5", "TENDERLINK_COM"};
    postest::FakeUi ui;
    // This runs after port has been constructed, so the variable must not be looked up before the
    // first exchange opens the port.
    Line() { ::setenv("TENDERLINK_COM5", term.slave_path().c_str(), 1); }
    int exchange(ComData& d, std::uint8_t type, int timeout_s) {
        return communication_with_com(d, type, timeout_s, "", port, 0, 0, ui, kFast);
    }
};

// A complete answer: 02, two length bytes giving 5, a five-byte body whose last byte 0E is 14 and
// comes out as trans_type, then 03 and a check byte.
const char* kType14 = "02 00 05 9F 01 00 01 0E 03 97";

}  // namespace

TEST(Exchange, AnswerParsedAndRequestWellFormed) {
    Line l;
    l.term.add(possim::reply(14, hex(kType14)));
    ComData d;
    d.app_name = "APP1";
    ASSERT_EQ(l.exchange(d, 14, 250), 0);
    EXPECT_EQ(d.trans_type, "14");
    EXPECT_EQ(to_hex(d.com_back), kType14);
    // The message is evaluated only when the check fails, so errors()[0] is not touched while the
    // list is empty.
    EXPECT_TRUE(l.term.errors().empty()) << l.term.errors()[0];
    ASSERT_EQ(l.term.requests().size(), 1u);
    EXPECT_EQ(l.term.requests()[0].str(0x00), "APP1");
    EXPECT_EQ(l.ui.messages.front(), "正在向POS发送数据，等待POS返回数据");
}

TEST(Exchange, AnswerShapes) {
    // Answers that complete get a time-out far beyond their delays, so a slow machine cannot
    // turn them into -105; the header-only answer gets the short one and must end on its tick.
    struct Case { const char* name; std::vector<possim::Chunk> chunks; int timeout_s; int result; const char* back; };
    // The number beside each chunk is its delay in milliseconds. 30 is longer than a 20 ms tick,
    // so the length arrives on an earlier tick than the body. An answer is complete once its
    // announced length plus the two closing bytes are in; what follows is cut off, and the check
    // byte is not compared.
    const std::vector<Case> cases = {
        {"split over ticks", {{hex("02 00"), 0}, {hex("05 9F 01"), 30}, {hex("00 01 0E 03 97"), 30}}, 250, 0, kType14},
        {"trailing bytes dropped", {{hex(std::string(kType14) + " AA BB CC"), 0}}, 250, 0, kType14},
        {"wrong check byte accepted", {{hex("02 00 05 9F 01 00 01 0E 03 00"), 0}}, 250, 0, "02 00 05 9F 01 00 01 0E 03 00"},
        {"empty body completes", {{hex("02 00 00 03 03"), 0}}, 250, 0, "02 00 00 03 03"},
        {"header only times out", {{hex("02 00 05"), 0}}, 5, -105, ""},
        {"not STX", {{hex("06 00 05 9F 01 00 01 0E 03 97"), 0}}, 250, -109, "06 00 05 9F 01 00 01 0E 03 97"},
    };
    for (const Case& c : cases) {
        Line l;
        l.term.add(possim::reply_chunks(2, c.chunks));
        ComData d;
        EXPECT_EQ(l.exchange(d, 2, c.timeout_s), c.result) << c.name;
        // An empty expectation means that the contents are not checked. The answer with the wrong
        // first byte is still handed back along with its -109.
        if (*c.back) {
            EXPECT_EQ(to_hex(d.com_back), c.back) << c.name;
        }
        if (c.result == -105) {
            EXPECT_EQ(l.ui.countdowns, (std::vector<int>{6, 5, 4, 3, 2, 1, 0, -1})) << c.name;
        }
    }
}

// The largest body is 9999 bytes. The first field takes 5 (four of header, one of value) and the
// second field's header 4, which leaves 9990 for the text; five framing bytes make the frame 10004
// long.
TEST(Exchange, LargestAnswerCompletes) {
    Line l;
    possim::Fields f = {possim::byte(0x01, 2), possim::text(0x13, std::string(9999 - 5 - 4, 'm'))};
    possim::Bytes frame = possim::encode(f);
    ASSERT_EQ(frame.size(), 9999u + 5);
    l.term.add(possim::reply(2, frame));
    ComData d;
    ASSERT_EQ(l.exchange(d, 2, 250), 0);
    EXPECT_EQ(d.mem_content.size(), 9990u);
}

// With a time-out of 5 the countdown starts at 6 and the wait ends on the seventh tick, at -1. The
// window is hidden again after a failure too, so each show has its hide.
TEST(Exchange, SilenceCountsDownAndEndsOnTickTPlus2) {
    Line l;
    l.term.add(possim::silence(2));
    ComData d;
    EXPECT_EQ(l.exchange(d, 2, 5), -105);
    EXPECT_EQ(l.ui.countdowns, (std::vector<int>{6, 5, 4, 3, 2, 1, 0, -1}));
    EXPECT_EQ(l.ui.shows, 1);
    EXPECT_EQ(l.ui.hides, 1);
}

// Without the flush the old frame would be read as the answer to the new request, and trans_type
// would be 9.
TEST(Exchange, StaleBytesAreFlushed) {
    Line l;
    l.term.write_now(hex("02 00 05 9F 01 00 01 09 03 9C"));  // an old answer of type 9
    l.term.add(possim::reply(14, hex(kType14)));
    ComData d;
    ASSERT_EQ(l.exchange(d, 14, 250), 0);
    EXPECT_EQ(d.trans_type, "14");
}

TEST(Exchange, BytesThatArriveDuringThePauseAreFlushed) {
    // The terminal answers the first request, then 150 ms later sends a stale frame of type 9:
    // it arrives while the second exchange waits before sending, never after that write.
    Line l;
    possim::Bytes stale = possim::answer(9, {possim::text(0x14, "00")});
    // The stale frame comes 150 ms after the first answer, well inside the 400 ms pause of the
    // second exchange. Flushing before the pause instead of after it would let the frame through.
    l.term.add(possim::reply_chunks(14, {{hex(kType14), 0}, {stale, 150}}));
    l.term.add(possim::reply(14, hex(kType14)));
    const Timing slow_send{20, 400};
    ComData d;
    ASSERT_EQ(communication_with_com(d, 14, 250, "", l.port, 0, 0, l.ui, slow_send), 0);
    ASSERT_EQ(communication_with_com(d, 14, 250, "", l.port, 0, 0, l.ui, slow_send), 0);
    EXPECT_EQ(d.trans_type, "14");
    EXPECT_EQ(l.term.requests().size(), 2u);
}

// A type 7 answer is skipped when another type was asked for, since otherwise its 00 would pass
// for an approval of a sale that was declined with 51. When both frames come in one read, only the
// first may be dropped and the rest must be kept.
TEST(Exchange, LinkTestAnswerNeverAnswersAnotherRequest) {
    const possim::Bytes link = possim::answer(7, {possim::text(0x14, "00")});
    const possim::Bytes decline = possim::answer(2, {possim::text(0x14, "51")});
    possim::Bytes both = link;
    both.insert(both.end(), decline.begin(), decline.end());
    struct Case { const char* name; int type; std::vector<possim::Chunk> chunks; const char* trans_type; const char* rej; };
    const std::vector<Case> cases = {
        {"late duplicate, then the answer", 2, {{link, 0}, {decline, 60}}, "2", "51"},
        {"both in one read", 2, {{both, 0}}, "2", "51"},
        {"the link test's own answer", 7, {{link, 0}}, "7", "00"},
    };
    for (const Case& c : cases) {
        Line l;
        l.term.add(possim::reply_chunks(c.type, c.chunks));
        ComData d;
        ASSERT_EQ(l.exchange(d, static_cast<std::uint8_t>(c.type), 250), 0) << c.name;
        EXPECT_EQ(d.trans_type, c.trans_type) << c.name;
        EXPECT_EQ(d.rej_code, c.rej) << c.name;
    }
}

// Separates the reasons: -106 for a port that cannot be found, -107 for one that somebody holds,
// and -108 for a bad name or for a path that is not a terminal device.
TEST(Exchange, PortErrors) {
    possim::Terminal term;
    postest::TempDir dir;
    std::string plain = dir.file("not-a-tty");
    ::close(::open(plain.c_str(), O_CREAT | O_WRONLY, 0600));
    ::setenv("TENDERLINK_COM6", term.slave_path().c_str(), 1);
    ::setenv("TENDERLINK_COM7", dir.file("missing").c_str(), 1);
    ::setenv("TENDERLINK_COM8", plain.c_str(), 1);
    // A lock taken with flock belongs to the open file, so this second opening conflicts with the
    // library's own even within one process.
    int holder = ::open(term.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const std::pair<const char*, int> cases[] = {
        {"COM0", -106}, {"COM7", -106}, {"COMX", -108}, {"", -108}, {"COM6", -107}, {"COM8", -108},
    };
    for (auto [name, code] : cases) {
        TerminalPort port(name, "TENDERLINK_COM");
        postest::FakeUi ui;
        Bytes back;
        EXPECT_EQ(exchange_with_pos(port, hex(kType14), back, 1, "", 0, 0, ui, kFast), code) << name;
    }
    ::close(holder);
    EXPECT_TRUE(term.requests().empty()) << "nothing reached the terminal";
}

TEST(Exchange, PortHeldUntilClosed) {
    Line l;
    l.term.add(possim::reply(14, hex(kType14)));
    ComData d;
    ASSERT_EQ(l.exchange(d, 14, 250), 0);
    // Still held after the exchange: the transaction owns it.
    int other = ::open(l.term.slave_path().c_str(), O_RDWR | O_NOCTTY);
    // Opening the device again succeeds; it is the lock that keeps others out. It lasts until
    // close, so nobody can slip in between the requests of one transaction.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    l.port.close();
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}
