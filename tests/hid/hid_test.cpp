// The HID layer from outside: descriptor parsing, hidraw enumeration on a fake sysfs tree,
// the hidraw I/O code on a socketpair, and the socket back end against the simulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include "linebox_sim/event_sink.hpp"
#include "linebox_sim/server.hpp"
#include "qv/clock.hpp"
#include "qv/fs.hpp"
#include "qv/hid.hpp"
#include "qvtest/temp_dir.hpp"

using namespace qv::hid;
using qvtest::TempDir;

namespace {

// The box's descriptor: vendor page 0xFF00, usage 0xA5, report 3 of 7 bytes each way.
const std::vector<uint8_t> kBoxDesc = {0x06, 0x00, 0xFF, 0x09, 0xA5, 0xA1, 0x01, 0x85, 0x03, 0x09, 0x01, 0x15,
                                       0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x07, 0x81, 0x02, 0x09, 0x02,
                                       0x95, 0x07, 0x91, 0x02, 0xC0};
// The page item 05 01 and usage item 09 06 stand before A1 01 opens the collection, so the
// top-level usage is {0x0001, 0x06}. The 05 07 that follows changes the page only inside the
// collection and must leave that result alone.
const std::vector<uint8_t> kKeyboardDesc = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0,
                                            0x29, 0xE7, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0};

// Takes the first list by value, so joining onto one of the shared constants works on a copy and
// leaves the constant as it was.
std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(HidDescriptor, TopLevelUsages) {
    struct Case {
        const char* what;
        std::vector<uint8_t> desc;
        // nullopt stands for a descriptor that cannot be parsed, an empty list for one that parses
        // but names no usage. The "empty" case needs the second, the truncated and unbalanced ones
        // the first.
        std::optional<std::vector<Usage>> want;
    } cases[] = {
        {"box", kBoxDesc, std::vector<Usage>{{0xFF00, 0xA5}}},
        {"keyboard", kKeyboardDesc, std::vector<Usage>{{0x0001, 0x06}}},
        {"two collections", cat(kKeyboardDesc, kBoxDesc), std::vector<Usage>{{0x0001, 0x06}, {0xFF00, 0xA5}}},
        {"4-byte usage names its page", {0x05, 0x01, 0x0B, 0xA5, 0x00, 0x00, 0xFF, 0xA1, 0x01, 0xC0},
         std::vector<Usage>{{0xFF00, 0xA5}}},
        {"long item skipped", cat({0xFE, 0x02, 0x10, 0xAA, 0xBB}, kBoxDesc), std::vector<Usage>{{0xFF00, 0xA5}}},
        {"nested collection is not top-level",
         {0x06, 0x00, 0xFF, 0x09, 0xA5, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x01, 0xC0, 0xC0},
         std::vector<Usage>{{0xFF00, 0xA5}}},
        {"push and pop keep the page",
         {0x06, 0x00, 0xFF, 0xA4, 0x05, 0x01, 0xB4, 0x09, 0xA5, 0xA1, 0x01, 0xC0},
         std::vector<Usage>{{0xFF00, 0xA5}}},
        {"truncated item", {0x06, 0x00, 0xFF, 0x09}, std::nullopt},
        {"truncated long item", {0xFE, 0x05, 0x10, 0x01}, std::nullopt},
        {"unclosed collection", {0x06, 0x00, 0xFF, 0x09, 0xA5, 0xA1, 0x01}, std::nullopt},
        {"stray end", {0xC0}, std::nullopt},
        {"empty", {}, std::vector<Usage>{}},
    };
    // Item data is little-endian: 0B A5 00 00 FF carries 0xFF0000A5, whose upper half is page
    // 0xFF00 and lower half usage 0xA5, whatever page was set before. In the long item FE 02 10 AA
    // BB the 02 is the number of data bytes to skip; FE 05 10 01 promises five and holds one, so
    // it must fail.
    for (const auto& c : cases) {
        auto got = top_level_usages(c.desc.data(), c.desc.size());
        EXPECT_EQ(got, c.want) << c.what;
    }
}

// Five nodes are made and three are listed. hidrawX has no number and hidraw5 no HID_ID line, so
// both drop out, while hidraw12 stays in spite of its broken descriptor.
TEST(HidrawBus, EnumeratesFakeSysfsTree) {
    TempDir dir;
    // Writes one node as sysfs shows it. ASSERT_ leaves only the lambda, not the test, when a file
    // cannot be written. The descriptor goes through an iterator-built string because its zero
    // bytes would cut a C string short.
    auto node = [&](const std::string& name, const std::string& uevent, const std::vector<uint8_t>& desc) {
        std::string d = dir / ("sys/class/hidraw/" + name + "/device");
        ASSERT_TRUE(qv::make_dirs(d));
        ASSERT_TRUE(qv::write_file_atomic(d + "/uevent", uevent));
        ASSERT_TRUE(qv::write_file_atomic(d + "/report_descriptor", std::string(desc.begin(), desc.end())));
    };
    // HID_ID holds bus, vendor and product in hex, the last two padded to eight digits: 000004D9
    // must come back as 0x04D9. The DRIVER line before it checks that the entry is found on a
    // later line too.
    node("hidraw3", "DRIVER=hid-generic\nHID_ID=0003:000004D9:00002832\nHID_NAME=Box\n", kBoxDesc);
    node("hidraw0", "HID_ID=0003:0000046D:0000C31C\n", kKeyboardDesc);
    node("hidraw12", "HID_ID=0003:000004D9:00002832\n", {0x06, 0x00});  // broken descriptor
    node("hidrawX", "HID_ID=0003:000004D9:00002832\n", kBoxDesc);      // not a hidraw node name
    node("hidraw5", "HID_NAME=no id\n", kBoxDesc);
    HidrawBus bus(dir / "sys", dir / "dev");
    auto list = bus.list();
    // The order is by number, not by creation (3, 0, 12) and not by text, which would put hidraw12
    // before hidraw3.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].index, 0);
    EXPECT_EQ(list[0].path, dir / "dev/hidraw0");
    EXPECT_EQ(list[0].vendor_id, 0x046D);
    EXPECT_EQ(list[0].top_usages, (std::vector<Usage>{{0x0001, 0x06}}));
    EXPECT_EQ(list[1].index, 3);
    EXPECT_EQ(list[1].path, dir / "dev/hidraw3");
    EXPECT_EQ(list[1].vendor_id, 0x04D9);
    EXPECT_EQ(list[1].product_id, 0x2832);
    EXPECT_EQ(list[1].top_usages, (std::vector<Usage>{{0xFF00, 0xA5}}));
    EXPECT_EQ(list[2].index, 12);
    EXPECT_TRUE(list[2].top_usages.empty()) << "a broken descriptor names no usage";
    int err = 0;
    // The dev folder is never created. list() must therefore build its paths without looking
    // there, and open() fails with ENOENT although the node is listed.
    EXPECT_EQ(bus.open(dir / "dev/hidraw3", &err), nullptr);
    EXPECT_EQ(err, ENOENT);
    EXPECT_TRUE(HidrawBus(dir / "nothing", dir / "dev").list().empty());
}

// Puts one end of a socket pair under the connection and keeps the other as the box. The
// connection is given sv[0]; peer_ stays a plain descriptor that the test reads, writes and closes
// itself.
class FdConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        int sv[2];
        // SOCK_SEQPACKET keeps message borders, so one write is one report, as on a hidraw node. A
        // stream socket could join or split reports, and the byte counts checked below would no
        // longer hold.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
        conn_ = make_fd_connection(sv[0]);
        peer_ = sv[1];
    }
    void TearDown() override {
        conn_.reset();
        if (peer_ >= 0) close(peer_);
    }
    std::unique_ptr<IHidConnection> conn_;
    int peer_ = -1;
};

// Byte 0 is report number 3 and seven data bytes follow. Both receiving buffers are larger than a
// report, so the count of 8 is the real length and not the buffer's limit.
TEST_F(FdConnectionTest, WriteAndReadReports) {
    const uint8_t out[8] = {3, 0x30, 0, 0, 0, 0, 0, 0};
    auto w = conn_->write(out, 8, 1000);
    EXPECT_EQ(w.status, IoStatus::Ok);
    uint8_t got[16];
    ASSERT_EQ(recv(peer_, got, sizeof got, 0), 8);
    EXPECT_EQ(0, memcmp(got, out, 8));
    const uint8_t in[8] = {3, 19, 1, 0, 0, 0, 0, 0};
    ASSERT_EQ(send(peer_, in, 8, 0), 8);
    uint8_t buf[9] = {};
    auto r = conn_->read(buf, sizeof buf, 1000);
    ASSERT_EQ(r.status, IoStatus::Ok);
    EXPECT_EQ(r.bytes, 8u);
    EXPECT_EQ(0, memcmp(buf, in, 8));
}

TEST_F(FdConnectionTest, TimeoutInterruptExtraAndUnplug) {
    uint8_t buf[9];
    auto t0 = qv::mono_now();
    EXPECT_EQ(conn_->read(buf, sizeof buf, 50).status, IoStatus::Timeout);
    // Allows 5 ms of slack under the 50 ms asked for; a read that gave up at once would still be
    // caught.
    EXPECT_GE(qv::mono_now() - t0, std::chrono::milliseconds(45));

    conn_->interrupt();  // sticky: the next read answers at once
    EXPECT_EQ(conn_->read(buf, sizeof buf, -1).status, IoStatus::Interrupted);
    EXPECT_EQ(conn_->read(buf, sizeof buf, 10).status, IoStatus::Timeout) << "one wake per interrupt";

    // The delay lets the read below block first. Should the thread be quicker, the interrupt is
    // kept for the next read, so the expected status is the same in either order.
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        conn_->interrupt();
    });
    EXPECT_EQ(conn_->read(buf, sizeof buf, -1).status, IoStatus::Interrupted);
    waker.join();

    // An eventfd made with a count of 1 is readable from the start, so the read without a time
    // limit must return because of it. The descriptor stays the test's own to close.
    int extra = eventfd(1, EFD_CLOEXEC);
    EXPECT_EQ(conn_->read(buf, sizeof buf, -1, extra).status, IoStatus::Extra);
    close(extra);

    close(peer_);  // the box is pulled out
    // TearDown closes peer_ unless it is negative. Left as it was, the same number would be closed
    // twice, and by then it could belong to another descriptor.
    peer_ = -1;
    EXPECT_EQ(conn_->read(buf, sizeof buf, -1).status, IoStatus::Disconnected);
    const uint8_t out[8] = {3, 0x30};
    EXPECT_EQ(conn_->write(out, 8, 1000).status, IoStatus::Disconnected);
}

// close() comes from a second thread while the read has no time limit. The object itself lives on
// until TearDown, so the blocked call still has a valid connection to return through.
TEST_F(FdConnectionTest, CloseReleasesABlockedRead) {
    uint8_t buf[9];
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        conn_->close();
    });
    EXPECT_EQ(conn_->read(buf, sizeof buf, -1).status, IoStatus::Disconnected);
    closer.join();
}

// A write that waits for a node that takes nothing ends once its owner aborts writes; reads
// go on. The write runs on a thread; should the abort not reach it, close() ends it.
static IoStatus write_until_aborted(IHidConnection& conn, const std::function<void()>& in_flight) {
    const uint8_t out[8] = {3, 0x30};
    std::promise<IoStatus> result;
    // The future is taken before the thread starts, so both ends are set up by the time the writer
    // can deliver its status.
    auto got = result.get_future();
    std::thread writer([&] { result.set_value(conn.write(out, 8, -1).status); });
    // Runs on the caller's thread and may wait until the write is seen to be under way. An empty
    // function is enough where the order does not matter, since an abort that comes first is kept
    // for the write.
    in_flight();
    conn.abort_writes();
    // After 30 seconds without a result, close() frees the writer so that join() can return. The
    // status is then that of a closed connection, and the caller's comparison fails instead of the
    // test hanging.
    const bool ended = got.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!ended) conn.close();
    writer.join();
    return got.get();
}

TEST_F(FdConnectionTest, AbortedWritesAnswerAtOnceAndReadsGoOn) {
    const uint8_t out[8] = {3, 0x30};
    // With a time limit of 0 each write either goes into the queue or returns at once, so the loop
    // ends at the first report that finds no room.
    while (conn_->write(out, 8, 0).status == IoStatus::Ok) {
    }  // the peer reads nothing: its queue is full now
    EXPECT_EQ(write_until_aborted(*conn_, [] {}), IoStatus::Interrupted);
    EXPECT_EQ(conn_->write(out, 8, -1).status, IoStatus::Interrupted) << "sticky";
    const uint8_t in[8] = {3, 19, 1};
    ASSERT_EQ(send(peer_, in, 8, 0), 8);
    uint8_t buf[9];
    EXPECT_EQ(conn_->read(buf, sizeof buf, 1000).status, IoStatus::Ok);
}

// Walks one box through its life on the socket back end: listed, opened, asked, stalled, unplugged
// and plugged in again. The steps build on each other, as the count of outputs covers all writes
// since the box was added.
TEST(SocketBus, ListsIdentityAndExchangesWithAcknowledgement) {
    TempDir dir;
    linebox_sim::SimServer sim(dir.path());
    sim.add_interface(0x046D, 0xC31C, {{0x0001, 0x06}});  // slot 0
    // Slot 4 leaves a gap after slot 0: the index and the socket name hid4.sock must follow the
    // slot, not the position in the list.
    int box = sim.add_box({}, 4);
    SocketBus bus(dir.path());
    auto list = bus.list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].index, 0);
    EXPECT_EQ(list[0].vendor_id, 0x046D);
    EXPECT_EQ(list[1].index, 4);
    EXPECT_EQ(list[1].path, dir / "hid4.sock");
    EXPECT_EQ(list[1].vendor_id, 0x04D9);
    EXPECT_EQ(list[1].product_id, 0x2832);
    EXPECT_EQ(list[1].top_usages, (std::vector<Usage>{{0xFF00, 0xA5}}));

    int err = 0;
    auto conn = bus.open(list[1].path, &err);
    ASSERT_NE(conn, nullptr) << err;
    const uint8_t cmd[8] = {3, 0xF1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(conn->write(cmd, 8, 1000).status, IoStatus::Ok);
    uint8_t buf[9] = {};
    auto r = conn->read(buf, sizeof buf, 1000);
    ASSERT_EQ(r.status, IoStatus::Ok);
    EXPECT_EQ(r.bytes, 8u);
    EXPECT_EQ(buf[1], 0x31);
    EXPECT_EQ(buf[2], 0x10);

    // A stalled box stalls the write; a report it never took is never acknowledged later.
    sim.box(box).stall_writes(true);
    // The report is the same as the one answered above, so if the stalled copy got through later
    // it would show up as a third output or as another 0x31 answer.
    EXPECT_EQ(conn->write(cmd, 8, 100).status, IoStatus::Timeout);
    sim.box(box).stall_writes(false);
    const uint8_t set[8] = {3, 0x10, 7, 0, 0, 0, 0, 0};
    EXPECT_EQ(conn->write(set, 8, 1000).status, IoStatus::Ok);
    EXPECT_EQ(sim.box(box).hang_threshold(), 7);
    // Two outputs: the first F1 and the 0x10 that set the threshold to 7. The timed-out F1 in
    // between must not be counted.
    ASSERT_EQ(sim.box(box).outputs().size(), 2u);
    // The F1 answer that the stalled box never sent is not waiting in the queue either.
    EXPECT_EQ(conn->read(buf, sizeof buf, 50).status, IoStatus::Timeout);

    sim.unplug(box);
    EXPECT_EQ(conn->read(buf, sizeof buf, -1).status, IoStatus::Disconnected);
    EXPECT_EQ(conn->write(cmd, 8, 1000).status, IoStatus::Disconnected);
    EXPECT_EQ(bus.list().size(), 1u);
    EXPECT_EQ(bus.open(list[1].path, &err), nullptr);
    sim.plug(box);
    EXPECT_EQ(bus.list().size(), 2u);
}

// wait_consumed() lets a test act once the host has taken every report. The count is compared
// straight after it with no sleep, so all 5 reports must be in taken by then.
TEST(SocketBus, WaitConsumedFollowsTheHostReader) {
    TempDir dir;
    linebox_sim::SimServer sim(dir.path());
    int box = sim.add_box();
    SocketBus bus(dir.path());
    int err = 0;
    auto conn = bus.open(dir / "hid0.sock", &err);
    ASSERT_NE(conn, nullptr);
    const uint8_t cmd[8] = {3, 0x30};
    ASSERT_EQ(conn->write(cmd, 8, 1000).status, IoStatus::Ok);
    std::atomic<int> taken{0};
    std::thread reader([&] {
        uint8_t buf[9];
        while (conn->read(buf, sizeof buf, -1).status == IoStatus::Ok) ++taken;
    });
    sim.tick(box, 5);
    ASSERT_TRUE(sim.wait_consumed(box));
    EXPECT_EQ(taken.load(), 5);
    // Ends the reader's read, which has no time limit; without it join() would wait for ever.
    conn->close();
    reader.join();
}

TEST(SimHelpers, TickerRunsUntilStoppedAndSinkCopiesTexts) {
    TempDir dir;
    linebox_sim::SimServer sim(dir.path());
    int box = sim.add_box();
    SocketBus bus(dir.path());
    int err = 0;
    auto conn = bus.open(dir / "hid0.sock", &err);
    ASSERT_NE(conn, nullptr);
    const uint8_t cmd[8] = {3, 0x30};
    ASSERT_EQ(conn->write(cmd, 8, 1000).status, IoStatus::Ok);  // an I/O connection now
    sim.start_ticker(box, 2);
    uint8_t buf[9];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(conn->read(buf, sizeof buf, 5000).status, IoStatus::Ok);
        EXPECT_EQ(buf[1], 19);
        EXPECT_EQ(buf[2], 0x01);
    }
    sim.stop_ticker();
    // Reports sent before the stop may still be queued. They are read off until 20 ms pass in
    // silence; only then does the longer wait below prove that the ticker has ended.
    while (conn->read(buf, sizeof buf, 20).status == IoStatus::Ok) {
    }
    EXPECT_EQ(conn->read(buf, sizeof buf, 50).status, IoStatus::Timeout) << "no tick after the stop";

    auto& sink = linebox_sim::EventSink::instance();
    // The sink is one object for the whole process, so events from earlier tests would spoil the
    // counts below.
    sink.clear();
    {
        std::string number = "13800138000", when = "01021530";
        // Texts travel as addresses in integer arguments. They are overwritten and then destroyed
        // with the block, so the checks on text1 and text2 hold only if the sink copied them
        // during the call.
        linebox_sim::EventSink::callback(2, 21, reinterpret_cast<intptr_t>(number.c_str()),
                                         reinterpret_cast<intptr_t>(when.c_str()), 0, 0);
        number.assign(number.size(), 'x');  // the library's buffer changes after the call
    }
    std::thread later([] { linebox_sim::EventSink::callback(2, 30, 0, 0, 0, 0); });
    EXPECT_TRUE(sink.wait_for(30));
    later.join();
    auto ev = sink.events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].text1, "13800138000");
    EXPECT_EQ(ev[0].text2, "01021530");
    EXPECT_EQ(ev[0].text3, "");
    EXPECT_EQ(sink.count(21), 1);
    EXPECT_FALSE(sink.wait_for(11, 1, 10));
}

TEST(SocketBus, AbortedWriteStopsWaitingForTheAcknowledgement) {
    TempDir dir;
    linebox_sim::SimServer sim(dir.path());
    int box = sim.add_box();
    SocketBus bus(dir.path());
    int err = 0;
    auto conn = bus.open(dir / "hid0.sock", &err);
    ASSERT_NE(conn, nullptr) << err;
    sim.box(box).stall_writes(true);
    // Waits up to 2000 times 5 ms, about 10 seconds, for the simulator to see the connection. It
    // returns either way; the check on connections() after the write tells whether it was reached.
    auto reached_box = [&] {
        for (int i = 0; i < 2000 && sim.connections(box) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    EXPECT_EQ(write_until_aborted(*conn, reached_box), IoStatus::Interrupted);
    EXPECT_EQ(sim.connections(box), 1) << "the write was under way";
    const uint8_t cmd[8] = {3, 0x30};
    EXPECT_EQ(conn->write(cmd, 8, -1).status, IoStatus::Interrupted) << "sticky";
    // The box is still stalled and writes are still aborted, yet a report from the box must
    // arrive.
    sim.line(box, 0x16);
    uint8_t buf[9];
    ASSERT_EQ(conn->read(buf, sizeof buf, 5000).status, IoStatus::Ok);
    EXPECT_EQ(buf[1], 0x16);
}
