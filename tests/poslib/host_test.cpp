// Host forwarding against the bank host simulator on loopback.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "banksim/bankhost.hpp"
#include "helpers.hpp"
#include "poslib/host.hpp"

using namespace pos;
using postest::hex;
using postest::to_hex;

namespace {

// With 20 ms ticks, a time-out of 10 passes in about a quarter of a second.
const Timing kFast{20, 2};
using banksim::Reply;

// User and system time of the whole process, the simulator's threads included.
double cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// The answer starts with a two-byte length, here 3, so EE FF lies beyond it and is dropped. The
// pieces are split after the length and inside it, with 40 ms between them, which is longer than a
// tick.
TEST(Host, AnswersAndTheirShapes) {
    struct Case { const char* name; Reply reply; };
    const Case cases[] = {
        {"whole, extra dropped", {Reply::whole, hex("00 03 41 42 43 EE FF"), {}, 0}},
        {"two pieces", {Reply::pieces, hex("00 03 41 42 43"), {3}, 40}},
        {"one byte first", {Reply::pieces, hex("00 03 41 42 43"), {1}, 40}},
    };
    for (const Case& c : cases) {
        banksim::Host host;
        host.add(c.reply);
        postest::FakeUi ui;
        Bytes answer;
        const Bytes block = hex("00 04 01 02 03 04");
        // A time-out far beyond the pieces' delays: only a lost answer can fail here.
        EXPECT_EQ(send_to_host(block, answer, "127.0.0.1", host.port(), 250, "", 0, 0, ui, kFast), 0) << c.name;
        EXPECT_EQ(to_hex(answer), "00 03 41 42 43") << c.name;
        ASSERT_EQ(host.received().size(), 1u) << c.name;
        EXPECT_EQ(to_hex(host.received()[0]), to_hex(block)) << c.name;
        EXPECT_EQ(ui.messages, (std::vector<std::string>{"正在与主机通讯，请等待......", "正在向主机发送数据，等待主机返回数据"}))
            << c.name;
    }
}

// A refused connection, ports outside 1 to 65535, an empty address and a host name all give -115.
// Names are not resolved, so localhost fails too.
TEST(Host, RefusedAndInvalidTargetsAre115AtOnce) {
    int refused = banksim::Host::refused_port();
    const std::pair<std::string, long> cases[] = {
        {"127.0.0.1", refused}, {"127.0.0.1", 0}, {"127.0.0.1", 70000}, {"", 5000}, {"localhost", 5000},
    };
    for (auto& [ip, port] : cases) {
        postest::FakeUi ui;
        Bytes answer;
        EXPECT_EQ(send_to_host(hex("00 00"), answer, ip, port, 10, "", 0, 0, ui, kFast), -115) << ip << ":" << port;
        // The starting value and at most one tick.
        EXPECT_LE(ui.countdowns.size(), 2u) << "within the first tick";
    }
}

// The string ends with a tick count of 10 + 2, the same rule as for the serial wait.
TEST(Host, SilentHostTimesOutOnTickTPlus2) {
    banksim::Host host;
    host.add({Reply::never, {}, {}, 0});
    postest::FakeUi ui;
    Bytes answer;
    EXPECT_EQ(send_to_host(hex("00 01 41"), answer, "127.0.0.1", host.port(), 10, "x", 0, 0, ui, kFast), -114);
    EXPECT_EQ(ui.countdowns.size(), 13u);  // 11 at the start, then 12 ticks
    EXPECT_EQ(ui.countdowns.front(), 11);
}

// The second reply announces three bytes and delivers one before the close, so it can never become
// whole.
TEST(Host, CloseWithoutAWholeAnswerEndsTheWaitAtOnce) {
    // Closed at once, and closed after half an answer: no answer can come any more.
    const Reply replies[] = {{Reply::close_early, {}, {}, 0}, {Reply::whole, hex("00 03 41"), {}, 0}};
    for (const Reply& r : replies) {
        banksim::Host host;
        host.add(r);
        postest::FakeUi ui;
        Bytes answer;
        double cpu0 = cpu_seconds();
        // A time-out far beyond the test's run: the close alone must end the wait.
        EXPECT_EQ(send_to_host(hex("00 01 41"), answer, "127.0.0.1", host.port(), 250, "", 0, 0, ui, kFast), -114);
        // Running to the time-out would record about 250 countdowns.
        EXPECT_LT(ui.countdowns.size(), 100u) << "long before the time-out";
        // A closed connection stays readable, so polling it again returns at once and would spin
        // until the time-out.
        EXPECT_LT(cpu_seconds() - cpu0, 0.15) << "a closed peer must not keep poll busy";
        // Half an answer is not handed to the caller.
        EXPECT_TRUE(answer.empty());
    }
}
