// The HID side of a box against the simulator, over the socket back end: open dialogue,
// queries, EEPROM, time limits, the read thread and unplugging.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "device_fixture.hpp"
#include "qv/ini.hpp"

using namespace lbtest;
using tlink::open_box_count;

namespace {
// duration_cast truncates, so 949.9 ms counts as 949. A lower bound tested on this value is
// therefore never met by rounding up.
long sim_ms_since(qv::MonoTime t0) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(qv::mono_now() - t0).count());
}
}  // namespace

TEST_F(DeviceTest, OpenDialogueFirmware30CreatesSettingsAndSendsThresholds) {
    std::vector<uint8_t> pattern(128);
    // Multiplying by 3 modulo 256 gives 128 different bytes (i = 84 gives 253, i = 85 wraps to 0),
    // so a block of the image that is swapped, shifted or read twice cannot compare equal.
    for (int i = 0; i < 128; ++i) pattern[i] = static_cast<uint8_t>(i * 3 + 1);
    linebox_sim::BoxConfig cfg;
    cfg.firmware = 0x30;
    int slot = sim_.add_box(cfg);
    // The EEPROM has to be filled before the open, because the dialogue is what copies it into the
    // image that eeprom_image_read serves further down.
    sim_.box(slot).set_eeprom(0, pattern);
    reopen(slot, 0);

    EXPECT_EQ(as_bytes(sim_.box(slot).outputs()), golden_open(true));
    // The defaults written to the new file, 3 and 18, are the same numbers that golden_open uses
    // when no thresholds are passed. Changing a default means changing both.
    EXPECT_EQ(qv::ini_get_string(ini_path(), "device", "hang_voltage"), "3");
    EXPECT_EQ(qv::ini_get_string(ini_path(), "device", "hook_off_voltage"), "18");
    EXPECT_EQ(dev_->firmware_version(), 0x30);
    EXPECT_EQ(dev_->plug_in.load(), 1);
    EXPECT_EQ(open_box_count.load(), 1);
    EXPECT_TRUE(dev_->read_thread_running());
    EXPECT_EQ(dev_->hid_name(), "hid." + std::to_string(slot));
    uint8_t image[128];
    ASSERT_TRUE(dev_->eeprom_image_read(0, image, 128));
    EXPECT_EQ(std::vector<uint8_t>(image, image + 128), pattern);

    dev_->hid_close();
    auto out = as_bytes(sim_.box(slot).outputs());
    EXPECT_EQ(out.back(), rep({3, 0x30})) << "close sends 0x30 last";
    // The simulator's output list goes on growing from the open, so one more entry than the golden
    // dialogue means that closing sends a single report.
    EXPECT_EQ(out.size(), golden_open(true).size() + 1);
    EXPECT_EQ(open_box_count.load(), 0);
    EXPECT_FALSE(dev_->is_open());
    // An index of -1 marks the device's slot as free. plug_out stays 0 because an ordinary close
    // is not an unplug.
    EXPECT_EQ(dev_->hid_index(), -1);
    EXPECT_EQ(dev_->plug_out.load(), 0);
}

TEST_F(DeviceTest, SettingsFileTable) {
    // Firmware 0x31 and 0x32 neither read nor create the file, while 0x23 and 0x30 take their
    // thresholds from it. For 300 the low byte is sent: 300 - 256 = 44, and the log gets a line
    // about the range.
    struct Case {
        uint8_t firmware;
        const char* ini;  // nullptr: no file
        bool thresholds;
        uint8_t hang, hook;
        bool file_after;
    } cases[] = {
        {0x31, nullptr, false, 0, 0, false},                                     // not read, not created
        {0x32, nullptr, false, 0, 0, false},
        {0x23, "[device]\r\nhang_voltage=5\r\nhook_off_voltage=300\r\n", true, 5, 44, true},  // cut to a byte
        {0x30, "[device]\r\nhang_voltage=9\r\n", true, 9, 18, true},             // missing key: default
    };
    int slot = 0;
    for (const auto& c : cases) {
        ::unlink(ini_path().c_str());
        // The file of the previous row has just been removed, so a row without text really starts
        // with no file, and file_after then tells whether the open created one.
        if (c.ini) spit(ini_path(), c.ini);
        linebox_sim::BoxConfig cfg;
        cfg.firmware = c.firmware;
        sim_.add_box(cfg, slot);
        reopen(slot, 0);
        EXPECT_EQ(as_bytes(sim_.box(slot).outputs()), golden_open(c.thresholds, c.hang, c.hook))
            << "firmware " << int(c.firmware);
        EXPECT_EQ(access(ini_path().c_str(), F_OK) == 0, c.file_after);
        dev_->hid_close();
        // A new slot per row gives a new box with an empty output list, so the golden comparison
        // sees one dialogue and not the sum of several.
        ++slot;
    }
    EXPECT_NE(log_text().find("threshold out of range"), std::string::npos);
}

TEST_F(DeviceTest, UnwritableSystemFolderGivesDefaults) {
    // The variable must be set before the box is opened, since the thresholds are settled during
    // the open dialogue. Firmware 0x30 is used because it sends them, which makes the fallback to
    // the defaults visible in the output.
    setenv("QV_SYSTEM_DIR", (sysdir_ / "missing/deeper").c_str(), 1);
    int slot = open_box(0x30, 0);
    EXPECT_EQ(as_bytes(sim_.box(slot).outputs()), golden_open(true));
    EXPECT_NE(log_text().find("cannot create"), std::string::npos) << "the failure is logged";
}

TEST_F(DeviceTest, WorkModeTwoHasNoVoltageOffAndNoThread) {
    int slot = open_box(0x31, 2);
    EXPECT_EQ(as_bytes(sim_.box(slot).outputs()), golden_open(false, 0, 0, false));
    EXPECT_FALSE(dev_->read_thread_running());
    // The box sends three reports that nobody reads. With a read thread running they would turn up
    // in got(), which is checked after the close.
    sim_.tick(slot, 3);
    // With the limit at ten minutes, a close that waited for a thread until the limit would fail
    // the check below, while a slow machine still passes.
    tlink::timing().hid_close_ms = 600000;
    auto t0 = qv::mono_now();
    dev_->hid_close();
    EXPECT_LT(sim_ms_since(t0), 600000) << "no thread to wait for";
    EXPECT_TRUE(dev_->got().empty()) << "no reports are read in mode 2";
    EXPECT_EQ(as_bytes(sim_.box(slot).outputs()).back(), rep({3, 0x30}));
}

TEST_F(DeviceTest, ReadParamTable) {
    int slot = open_box(0x31, 2);
    auto& box = sim_.box(slot);
    // Each row sets how the box behaves and what read_param must make of it. An empty answer
    // leaves the box to reply by itself. In the rows with a fixed answer the second byte is the
    // value and the third the kind: 0x10 is accepted and 0x20 passed over, and a value of 0xFE or
    // 0xFF means there is none.
    struct Case {
        const char* what;
        uint8_t cmd;
        std::optional<linebox_sim::Report> answer;
        int mute;  // 0 none, 1 capture, 2 playback, 3 neither (0x45 only)
        bool drop;
        bool ok;
        uint8_t value;
        bool mic_seen, play_seen;
    } cases[] = {
        {"value 5", 0x50, linebox_sim::Report{3, 0x05, 0x10}, 0, false, true, 5, false, false},
        {"no value 0xFE", 0x50, linebox_sim::Report{3, 0xFE, 0x10}, 0, false, false, 0, false, false},
        {"no value 0xFF", 0x60, linebox_sim::Report{3, 0xFF, 0x10}, 0, false, false, 0, false, false},
        {"real threshold", 0x60, std::nullopt, 0, false, true, 18, false, false},
        {"capture muted", 0x45, std::nullopt, 1, false, true, 0x05, true, false},
        {"playback muted", 0x45, std::nullopt, 2, false, true, 0x85, false, true},
        {"neither muted", 0x45, std::nullopt, 3, false, false, 0, false, false},
        {"wrong report id", 0x50, linebox_sim::Report{4, 0x05, 0x10}, 0, false, false, 0, false, false},
        {"wrong kind", 0x50, linebox_sim::Report{3, 0x05, 0x20, 0x00}, 0, false, false, 0, false, false},
        {"timeout", 0xF1, std::nullopt, 0, true, false, 0, false, false},
    };
    for (const auto& c : cases) {
        box.override_answer(c.cmd, c.answer);
        box.drop_answers(c.drop);
        // A query that fails waits out the box's limit (a wrong answer is passed over until
        // then); one that is answered gets seconds. Mode 2: no read thread.
        tlink::timing().io_ms = c.ok ? kAnswerMs : kBoxLimitMs;
        // Mute state stays in the box from row to row. Mode 3 therefore calls set_mute(false,
        // false) to undo the playback mute of the row before, whereas 0 leaves the box alone.
        if (c.mute) box.set_mute(c.mute == 1, c.mute == 2);
        // The seen flags also outlive a query. Without clearing them, the row with neither side
        // muted would still show the playback flag of the row before it.
        dev_->clear_muted_seen();
        uint8_t v = 0;
        auto t0 = qv::mono_now();
        EXPECT_EQ(dev_->read_param(&v, 3, c.cmd, 0, 0), c.ok) << c.what;
        // After a failed query the value is left unchecked, so the 0 in those rows is just a
        // filler.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.what;
        }
        if (c.drop) {
            // Only a lower bound is tested, so a busy machine cannot make this row fail.
            EXPECT_GE(sim_ms_since(t0), 950) << "a missing answer waits out the limit";
        }
        EXPECT_EQ(dev_->mic_muted_seen(), c.mic_seen) << c.what;
        EXPECT_EQ(dev_->play_muted_seen(), c.play_seen) << c.what;
        box.override_answer(c.cmd, std::nullopt);
        box.drop_answers(false);
    }
    // This trace belongs to the first row. Its answer was given as three bytes, yet four are
    // logged, the last being 0. The rows with a wrong id or kind differ in the first or third byte
    // and cannot match.
    EXPECT_NE(log_text().find("参数值 =  0x03 0x05 0x10 0x00"), std::string::npos);
}

TEST_F(DeviceTest, EepromReadWriteAndImage) {
    int slot = open_box(0x31, 2);
    auto& box = sim_.box(slot);
    box.set_eeprom(0x40, {9, 8, 7, 6, 5, 4, 3, 2});
    uint8_t buf[8] = {};
    // Reads take 1 to 8 bytes. A length outside that range throws instead of returning false, so a
    // caller can tell a wrong call from a box that did not answer.
    EXPECT_THROW(dev_->eeprom_read(0x40, buf, 9), std::out_of_range);
    EXPECT_THROW(dev_->eeprom_read(0x40, buf, 0), std::out_of_range);
    EXPECT_THROW(dev_->eeprom_read(0x40, buf, -3), std::out_of_range);

    // The first query, 0xB1, carries address and length and brings up to four bytes. From five
    // bytes on, 0xB2 fetches the rest and carries neither, so it depends on the 0xB1 sent before
    // it.
    struct ReadCase {
        int length;
        Bytes sent_after_b1;  // nothing or the B2
        Bytes want;
    } reads[] = {
        {4, {}, {9, 8, 7, 6}},
        {1, {}, {9}},
        {6, rep({3, 0xB2}), {9, 8, 7, 6, 5, 4}},
        {8, rep({3, 0xB2}), {9, 8, 7, 6, 5, 4, 3, 2}},
    };
    for (const auto& c : reads) {
        box.clear_outputs();
        uint8_t b[8];
        // The fill value 0xEE does not occur in the EEPROM data, so a byte written past the
        // requested length shows up. Length 8 fills the array and has no spare byte to test.
        std::memset(b, 0xEE, sizeof b);
        ASSERT_TRUE(dev_->eeprom_read(0x40, b, c.length)) << c.length;
        EXPECT_EQ(Bytes(b, b + c.length), c.want);
        if (c.length < 8) {
            EXPECT_EQ(b[c.length], 0xEE) << "nothing past the length";
        }
        std::vector<Bytes> sent{rep({3, 0xB1, 0x40, static_cast<uint8_t>(c.length)})};
        if (!c.sent_after_b1.empty()) sent.push_back(c.sent_after_b1);
        EXPECT_EQ(as_bytes(box.outputs()), sent) << c.length;
    }
    box.drop_answers(true);
    tlink::timing().io_ms = kBoxLimitMs;  // mode 2: no read thread
    // Filling the buffer first proves that the zeros checked below were written by the failed read
    // and were not there beforehand.
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_FALSE(dev_->eeprom_read(0x40, buf, 8));
    EXPECT_EQ(Bytes(buf, buf + 8), Bytes(8, 0)) << "a missing answer gives zeros";
    box.drop_answers(false);
    tlink::timing().io_ms = kAnswerMs;

    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // A write sends two reports, 0xA3 and 0xA4, even when four bytes would do. Places the second
    // half does not fill repeat the first: for length 6 the second report holds 5, 6 and then 3, 4
    // again. For length 3 both hold 1, 2, 3, 0.
    struct WriteCase {
        int length;
        Bytes first, second;
    } writes[] = {
        {6, rep({3, 0xA3, 1, 2, 3, 4, 0x10, 6}), rep({3, 0xA4, 5, 6, 3, 4, 0x10, 6})},
        {3, rep({3, 0xA3, 1, 2, 3, 0, 0x10, 3}), rep({3, 0xA4, 1, 2, 3, 0, 0x10, 3})},
        {8, rep({3, 0xA3, 1, 2, 3, 4, 0x10, 8}), rep({3, 0xA4, 5, 6, 7, 8, 0x10, 8})},
    };
    for (const auto& c : writes) {
        box.clear_outputs();
        EXPECT_EQ(dev_->eeprom_write(0x10, data, c.length), 0);
        EXPECT_EQ(as_bytes(box.outputs()), (std::vector<Bytes>{c.first, c.second})) << c.length;
        // The box has to end up with exactly the given bytes, whatever the repeated ones in the
        // second report were.
        auto ee = box.eeprom();
        EXPECT_EQ(Bytes(ee.begin() + 0x10, ee.begin() + 0x10 + c.length), Bytes(data, data + c.length));
    }
    // Bad arguments to a write give -1, unlike a read, which throws. Callers have to handle the
    // two differently.
    EXPECT_EQ(dev_->eeprom_write(0x10, nullptr, 4), -1);
    EXPECT_EQ(dev_->eeprom_write(0x10, data, 0), -1);
    EXPECT_EQ(dev_->eeprom_write(0x10, data, -5), -1);

    // The range must lie within 128 bytes: 120 + 8 = 128 passes and 121 + 8 = 129 does not. An
    // empty range is good even at address 128. With address 1 and length INT32_MAX the plain int
    // sum would overflow, so the bounds test must not rely on it.
    struct ImageCase {
        int address, length;
        bool ok;
    } images[] = {{120, 8, true}, {121, 8, false}, {0, 128, true}, {0, 0, true},   {0, -1, false},
                  {-1, 4, false},  {128, 0, true},  {128, 1, false}, {0, 129, false}, {120, 9, false},
                  {1, INT32_MAX, false}, {200, 8, false}};
    for (const auto& c : images) {
        uint8_t b[128];
        EXPECT_EQ(dev_->eeprom_image_read(c.address, b, c.length), c.ok) << c.address << "/" << c.length;
    }

    // check_box works on the caller's array, so the contents are tested as well as the result:
    // after success the eight bytes read as they did before.
    uint8_t check[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_TRUE(dev_->check_box(check));
    EXPECT_EQ(Bytes(check, check + 8), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
}

TEST_F(DeviceTest, VersionNumbers) {
    // The two hex digits of the firmware byte are the version: 0x23 gives 2 + 3/10 = 2.3. A byte
    // of 0x00 counts as no version and gives -1.
    struct Case {
        uint8_t firmware;
        int result;
        float version;
    } cases[] = {{0x23, 0, 2.3f}, {0x31, 0, 3.1f}, {0x35, 0, 3.5f}, {0x00, -1, 0.f}};
    int slot = 0;
    for (const auto& c : cases) {
        open_box(c.firmware, 2, slot++);
        float v = 0;
        EXPECT_EQ(dev_->get_device_versionnum(&v), c.result) << int(c.firmware);
        if (c.result == 0) {
            EXPECT_FLOAT_EQ(v, c.version);
        }
        dev_->hid_close();
    }
    float v = 0;
    EXPECT_EQ(dev_->get_device_versionnum(&v), -1) << "closed";
}

TEST_F(DeviceTest, StalledWriteFailsAfterTheLimitAndLeavesNothingPending) {
    int slot = open_box(0x31, 2);
    auto& box = sim_.box(slot);
    // The dialogue has already filled part of the output list, so the later count is taken
    // relative to this size.
    size_t before = box.outputs().size();
    box.stall_writes(true);
    tlink::timing().io_ms = kBoxLimitMs;  // mode 2: no read thread
    auto t0 = qv::mono_now();
    EXPECT_FALSE(dev_->write_cmd(3, 0x13, 0x84, 0));
    long took = sim_ms_since(t0);
    tlink::timing().io_ms = kAnswerMs;
    EXPECT_GE(took, 950);
    EXPECT_LT(took, 30000);
    box.stall_writes(false);
    // This command differs from the stalled one, so the last output shows which of the two
    // arrived. Growth by one report proves that the timed-out write was cancelled and not
    // delivered once the box accepted writes again.
    EXPECT_TRUE(dev_->write_cmd(3, 0x23, 0x80, 0));
    auto out = as_bytes(box.outputs());
    ASSERT_EQ(out.size(), before + 1);
    EXPECT_EQ(out.back(), rep({3, 0x23, 0x80}));
    // Running into the time limit is not an unplug: the device stays usable and its unplugged
    // state must not be set.
    EXPECT_FALSE(dev_->is_unplugged());
    EXPECT_NE(log_text().find("WaitForSingleObject failed!"), std::string::npos);
}

// Two writers and the read thread can all notice the same unplug. However many do, there must be
// one plug_out call, one log line and one step down of the open box count.
TEST_F(DeviceTest, UnplugDuringCommandsFromTwoThreadsCountsOnce) {
    int slot = open_box(0x31, 0);
    dev_->close_on_plug_out = false;  // keep the HID side to watch later commands
    auto& box = sim_.box(slot);
    tlink::timing().io_ms = 600000;  // the writes stay in flight until the box goes
    box.stall_writes(true);
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 2; ++i)
        writers.emplace_back([&] {
            if (!dev_->write_cmd(3, 0x13, 0x82, 0)) ++failed;
        });
    // The pause gives both writers time to get into their stalled writes, so the unplug has
    // something in flight to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    sim_.unplug(slot);
    for (auto& w : writers) w.join();
    EXPECT_EQ(failed.load(), 2);
    ASSERT_TRUE(eventually([&] { return !dev_->read_thread_running(); }));
    EXPECT_EQ(dev_->plug_out.load(), 1);
    EXPECT_EQ(open_box_count.load(), 0);
    EXPECT_EQ(count_of(log_text(), "设备拔出！"), 1u);

    box.stall_writes(false);
    // The box is plugged in again so that the failures below come from the device remembering its
    // unplug, not from the box being away.
    sim_.plug(slot);
    size_t before = box.outputs().size();
    EXPECT_FALSE(dev_->write_cmd(3, 0x30, 0, 0));
    uint8_t v;
    EXPECT_FALSE(dev_->read_param(&v, 3, 0xF1, 0, 0));
    EXPECT_EQ(box.outputs().size(), before) << "later commands never reach the box";
    dev_->hid_close();
    EXPECT_EQ(open_box_count.load(), 0) << "close does not count the box out twice";
    EXPECT_EQ(dev_->plug_out.load(), 1);
}

TEST_F(DeviceTest, ReadThreadHandsEveryReportOnInOrder) {
    int slot = open_box(0x31, 0);
    // The list mixes a repeated report, a second report id (4) and a code such as 99. The handler
    // has to receive all of them unchanged, since sorting them out is not the job of the read
    // loop.
    std::vector<linebox_sim::Report> sent = {
        {3, 19, 1}, {3, 15, 1}, {3, 19, 1}, {4, 1, 2, 3}, {3, 0x40, 0x10}, {3, 8, 1}, {3, 22, 1}, {3, 7, 1}, {3, 99, 1}};
    for (const auto& r : sent) sim_.send(slot, r);
    // The wait must come before got() is compared, because the reports are handed over on another
    // thread.
    ASSERT_TRUE(sim_.wait_consumed(slot));
    EXPECT_EQ(dev_->got(), as_bytes(sent));
    auto log = log_text();
    for (const char* what : {"handle_thread_read ringing", "handle_thread_read reset",
                             "handle_thread_read hook off", "handle_thread_read hang"})
        EXPECT_EQ(count_of(log, what), 1u) << what;
    // A trailing ++ is what a log scope writes on entry, so a count of one shows that the read
    // function was entered once for the whole series.
    EXPECT_EQ(count_of(log, "handle_thread_read ++"), 1u);
}

TEST_F(DeviceTest, VoltageReportsArePolledWhileOn) {
    int slot = open_box(0x31, 0);
    auto& box = sim_.box(slot);
    box.set_voltage(0x64);
    dev_->start_read_line_voltage();
    EXPECT_TRUE(box.voltage_on());
    sim_.tick(slot, 1);  // the thread polls from its next pass on
    // Counts the 0x70 reports sent so far, over the whole output list. It only grows, so the
    // checks compare it with an earlier count.
    auto polls = [&] {
        int n = 0;
        for (const auto& r : box.outputs()) n += r[1] == 0x70;
        return n;
    };
    ASSERT_TRUE(eventually([&] { return polls() >= 3; }));
    dev_->stop_read_line_voltage();
    EXPECT_FALSE(box.voltage_on());
    ASSERT_TRUE(sim_.wait_consumed(slot));
    int settled = polls();
    sim_.tick(slot, 2);
    ASSERT_TRUE(sim_.wait_consumed(slot));
    // One more poll is allowed, as the thread may already have been past its check when reports
    // were switched off. The two ticks give it further passes in which a second poll would show.
    EXPECT_LE(polls(), settled + 1) << "no polling once reports are off";
    auto got = dev_->got();
    // The voltage set in the box comes back as the value byte of a 0x10 report, which shows that
    // poll answers are handed on to the handler.
    EXPECT_NE(std::find(got.begin(), got.end(), rep({3, 0x64, 0x10})), got.end());
    // Each poll precedes the read that takes its answer.
    auto out = as_bytes(box.outputs());
    auto fe = std::find(out.begin(), out.end(), rep({3, 0xFE}));
    ASSERT_NE(fe, out.end());
    // The first output after 0xFE has to be a poll. If the thread read first, it would wait for an
    // answer that nobody had asked for.
    EXPECT_EQ(*(fe + 1), rep({3, 0x70}));
}

TEST_F(DeviceTest, CloseWhileIdleEndsTheThreadWithoutPlugOut) {
    int slot = open_box(0x31, 0);
    // Consuming two ticks shows that the read thread is up and has gone through its loop, so the
    // close meets a thread waiting in a read and not one still starting.
    sim_.tick(slot, 2);
    ASSERT_TRUE(sim_.wait_consumed(slot));
    tlink::timing().hid_close_ms = 600000;  // ending by itself, not by the close limit
    auto t0 = qv::mono_now();
    dev_->hid_close();
    EXPECT_LT(sim_ms_since(t0), 600000);
    EXPECT_FALSE(dev_->read_thread_running());
    EXPECT_EQ(dev_->plug_out.load(), 0);
    EXPECT_EQ(open_box_count.load(), 0);
    EXPECT_EQ(count_of(log_text(), "设备拔出！"), 0u);
}

TEST_F(DeviceTest, UnplugWhileIdleRunsOnceAndReopenCountsAgain) {
    int slot = open_box(0x31, 0);
    sim_.unplug(slot);
    // Both conditions are needed: the read thread counts the unplug and closes the device by
    // itself, and the count alone does not show that the close is over.
    ASSERT_TRUE(eventually([&] { return dev_->plug_out.load() == 1 && !dev_->is_open(); }));
    EXPECT_EQ(open_box_count.load(), 0);
    EXPECT_EQ(count_of(log_text(), "设备拔出！"), 1u);
    sim_.plug(slot);
    reopen(slot, 0);  // the next search pass finds the box again
    EXPECT_EQ(open_box_count.load(), 1);
    EXPECT_FALSE(dev_->is_unplugged());
    dev_->hid_close();
    EXPECT_EQ(open_box_count.load(), 0);
    // The count still holds the 1 from the unplug, because reopen works on the same device object.
    // The second, ordinary close must not add to it.
    EXPECT_EQ(dev_->plug_out.load(), 1);
}

TEST_F(DeviceTest, PostedPlayEventRunsOnTheReadThread) {
    int slot = open_box(0x31, 0);
    // A report is consumed before anything is posted, so the events meet a thread that is known to
    // be running.
    sim_.tick(slot, 1);
    ASSERT_TRUE(sim_.wait_consumed(slot));
    dev_->post_play_event(1);
    dev_->post_play_event(3);
    ASSERT_TRUE(eventually([&] {
        // The handler fills play on the read thread, so m guards it here too. The lock is released
        // between polls, otherwise the handler could not add its entries.
        std::lock_guard<std::mutex> g(dev_->m);
        return dev_->play.size() == 2;
    }));
    std::lock_guard<std::mutex> g(dev_->m);
    EXPECT_EQ(dev_->play, (std::vector<int>{1, 3}));
    // Equal thread ids prove that the event was carried over to the read thread and not run inside
    // post_play_event on the test's own thread.
    EXPECT_EQ(dev_->play_tid, dev_->read_tid);
    EXPECT_TRUE(dev_->read_thread_running()) << "a play event does not end reading";
}

// A read is good only when every half it needs was answered; the bytes of a missing half are 0.
TEST_F(DeviceTest, EepromReadNeedsEveryHalfAnswered) {
    int slot = open_box(0x31, 2);
    auto& box = sim_.box(slot);
    box.set_eeprom(0x40, {9, 8, 7, 6, 5, 4, 3, 2});
    // Losing one half must not move the other. Without 0xB1 the bytes 5, 4, 3, 2 still land at
    // offsets 4 to 7, behind four zeros. At length 4 the second half is not requested, so losing
    // 0xB2 does no harm.
    struct Case {
        uint8_t unanswered;
        int length;
        bool ok;
        Bytes want;
    } cases[] = {
        {0xB1, 8, false, {0, 0, 0, 0, 5, 4, 3, 2}},
        {0xB2, 8, false, {9, 8, 7, 6, 0, 0, 0, 0}},
        {0xB1, 6, false, {0, 0, 0, 0, 5, 4}},
        {0xB1, 4, false, {0, 0, 0, 0}},
        {0xB2, 4, true, {9, 8, 7, 6}},  // no second half asked for
    };
    tlink::timing().io_ms = kBoxLimitMs;  // every case waits out a missing half (mode 2: no read thread)
    for (const auto& c : cases) {
        box.drop_answer(c.unanswered, true);
        box.clear_outputs();
        uint8_t b[8];
        std::memset(b, 0xEE, sizeof b);
        EXPECT_EQ(dev_->eeprom_read(0x40, b, c.length), c.ok) << int(c.unanswered) << "/" << c.length;
        EXPECT_EQ(Bytes(b, b + c.length), c.want) << int(c.unanswered) << "/" << c.length;
        // The count also holds when the first half stays unanswered: the read does not give up
        // early but goes on to ask for the second.
        EXPECT_EQ(as_bytes(box.outputs()).size(), c.length > 4 ? 2u : 1u) << "both halves are asked for";
        box.drop_answer(c.unanswered, false);
    }
}

TEST_F(DeviceTest, EepromQueryWhileReadThreadRunsGetsItsOwnAnswer) {
    int slot = open_box(0x31, 0);
    sim_.box(slot).set_eeprom(0x20, {1, 2, 3, 4, 5, 6, 7, 8});
    std::atomic<bool> stop{false};
    // The ticker keeps line reports coming while the queries run, so EEPROM answers and line
    // reports arrive mixed and have to be told apart.
    std::thread ticker([&] {
        while (!stop) {
            sim_.tick(slot, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 20; ++i) {
        uint8_t b[8] = {};
        const bool read = dev_->eeprom_read(0x20, b, 8);
        EXPECT_TRUE(read) << i;
        // The loop is left with break and not with an ASSERT, because returning while the ticker
        // is still joinable would end the process through std::terminate.
        if (!read) break;
        EXPECT_EQ(Bytes(b, b + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    }
    stop = true;
    ticker.join();
    ASSERT_TRUE(sim_.wait_consumed(slot));
    // Line reports from the ticker have 0x01 as their third byte. Any other value here would mean
    // that a query's answer went to the handler instead of to the waiting caller.
    for (const auto& r : dev_->got()) EXPECT_EQ(r[2], 0x01) << "answers never reach the line handler";
}

namespace {
// A connection whose reads cannot be started.
class BrokenReads : public qv::hid::IHidConnection {
public:
    // Writes report full success without a box behind them, so the failure these tests look at
    // comes from the read side.
    qv::hid::IoResult write(const uint8_t*, size_t len, int) override { return {qv::hid::IoStatus::Ok, 0, len}; }
    // The status is Failed and not Disconnected, so the device cannot take it for a plain unplug.
    // EBADF is 9 on Linux, the number expected in the log.
    qv::hid::IoResult read(uint8_t*, size_t, int, int) override { return {qv::hid::IoStatus::Failed, EBADF, 0}; }
    void interrupt() override {}
    void abort_writes() override {}
    void close() override {}
};
}  // namespace

namespace {
// A real connection that the box is pulled from after a number of writes.
class PulledAfter : public qv::hid::IHidConnection {
public:
    PulledAfter(std::unique_ptr<qv::hid::IHidConnection> c, int writes) : c_(std::move(c)), left_(writes) {}
    qv::hid::IoResult write(const uint8_t* r, size_t n, int t) override {
        // The counter is tested before it is lowered: with 3, the writes that see 3, 2 and 1 pass
        // and the fourth is refused.
        if (left_-- <= 0) return {qv::hid::IoStatus::Disconnected, ENODEV, 0};
        return c_->write(r, n, t);
    }
    qv::hid::IoResult read(uint8_t* b, size_t n, int t, int x) override {
        // Reads fail as soon as the last allowed write is out, so the answer to that write is lost
        // too. The counter is a plain int, which suits calls from one thread at a time.
        if (left_ <= 0) return {qv::hid::IoStatus::Disconnected, ENODEV, 0};
        return c_->read(b, n, t, x);
    }
    void interrupt() override { c_->interrupt(); }
    void abort_writes() override { c_->abort_writes(); }
    void close() override { c_->close(); }

private:
    std::unique_ptr<qv::hid::IHidConnection> c_;
    int left_;
};
}  // namespace

TEST_F(DeviceTest, OpenCallsTheAudioHooksInOrder) {
    open_box(0x31, 0);
    EXPECT_EQ(dev_->plug_in.load(), 1);
    EXPECT_EQ(dev_->paired.load(), 1);
    EXPECT_EQ(dev_->playback_set_up.load(), 1);
    EXPECT_EQ(dev_->playback_released.load(), 0);
    EXPECT_NE(log_text().find("part audio ok"), std::string::npos);
    dev_->hid_close();
    EXPECT_EQ(dev_->playback_ended.load(), 1);

    // Both hooks now report failure, and the same device is opened again. The counters carry on
    // from the first open, so a release count of 1 stems from this second one.
    dev_->pair_ok = false;
    dev_->playback_ok = false;
    reopen(0, 0);
    EXPECT_EQ(dev_->playback_released.load(), 1);
    auto log = log_text();
    EXPECT_NE(log.find("part audio failed"), std::string::npos);
    EXPECT_NE(log.find("++set_directshow_play"), std::string::npos);
    EXPECT_TRUE(dev_->read_thread_running()) << "reading starts all the same";
}

TEST_F(DeviceTest, UnplugDuringTheDialogueSkipsTheRest) {
    int slot = sim_.add_box();
    qv::hid::SocketBus bus(simdir_.path());
    int err = 0;
    std::string path = simdir_ / "hid0.sock";
    dev_ = std::make_unique<TestDevice>();
    dev_->close_on_plug_out = false;
    // The open returns true although the box goes away in the middle of the dialogue. What
    // happened is told by is_unplugged and the counters, so a caller cannot rely on the result
    // alone.
    ASSERT_TRUE(dev_->hid_open(path.c_str(), std::make_unique<PulledAfter>(bus.open(path, &err), 3), slot));
    EXPECT_EQ(sim_.box(slot).outputs().size(), 3u) << "0x30, 0xF1 and the first EEPROM read";
    EXPECT_TRUE(dev_->is_unplugged());
    EXPECT_EQ(dev_->plug_out.load(), 1);
    // The unplug is reported although the plug-in hook was never called. Code behind these hooks
    // cannot assume that they come in pairs.
    EXPECT_EQ(dev_->plug_in.load(), 0);
    EXPECT_EQ(dev_->paired.load(), 0);
    EXPECT_EQ(dev_->playback_set_up.load(), 0);
    EXPECT_FALSE(dev_->read_thread_running());
    EXPECT_EQ(open_box_count.load(), 0);
    dev_->hid_close();
    // The count is back at 0 before the close, so a second step down would show here as -1.
    EXPECT_EQ(open_box_count.load(), 0);
}

TEST_F(DeviceTest, ReadThatCannotStartIsHandledLikeAnUnplug) {
    dev_ = std::make_unique<TestDevice>();
    dev_->set_work_mode(0);
    dev_->hid_open("broken", std::make_unique<BrokenReads>(), 7);
    // The close on the read thread marks the box closed, then frees its slot.
    ASSERT_TRUE(eventually([&] { return dev_->plug_out.load() == 1 && !dev_->is_open() && dev_->hid_index() == -1; }))
        << "the slot is free for the next search pass";
    EXPECT_EQ(open_box_count.load(), 0);
    EXPECT_NE(log_text().find("ReadFile failed! lasterr=9:"), std::string::npos);
}

TEST_F(DeviceTest, OpenWithoutPathClosesTheConnection) {
    // The flag lives outside the connection because hid_open takes ownership and may have
    // destroyed the object by the time the test looks. Being handed the connection obliges it to
    // close it even when it refuses to open.
    struct Watch : BrokenReads {
        bool* closed;
        explicit Watch(bool* c) : closed(c) {}
        void close() override { *closed = true; }
    };
    bool closed = false;
    dev_ = std::make_unique<TestDevice>();
    EXPECT_FALSE(dev_->hid_open(nullptr, std::make_unique<Watch>(&closed), 1));
    EXPECT_TRUE(closed);
    EXPECT_EQ(open_box_count.load(), 0);
}

// ---- search ----------------------------------------------------------------------------

namespace {

// Serves a fixed list of interfaces and notes each path before deciding the outcome, so refused
// opens are recorded as well. EBUSY is 16 on Linux, the number the log line is checked for.
class FakeBus : public qv::hid::IHidBus {
public:
    std::vector<qv::hid::HidInterfaceInfo> infos;
    std::vector<std::string> opened;
    bool fail = false;
    std::vector<qv::hid::HidInterfaceInfo> list() override { return infos; }
    std::unique_ptr<qv::hid::IHidConnection> open(const std::string& path, int* err) override {
        opened.push_back(path);
        if (fail) {
            *err = EBUSY;
            return nullptr;
        }
        return std::make_unique<BrokenReads>();
    }
};

class Searcher : public tlink::HidDeviceSearcher {
public:
    using HidDeviceSearcher::HidDeviceSearcher;
    std::vector<std::pair<std::string, int>> found;
    // The connection is taken by value and not kept, so it is destroyed on return. The search
    // itself does not need it afterwards.
    bool handle_found_hid_device(const std::string& path, std::unique_ptr<qv::hid::IHidConnection>, int index) override {
        found.emplace_back(path, index);
        return true;
    }
};

}  // namespace

TEST_F(DeviceTest, SearchOpensOnlyLineBoxes) {
    auto bus = std::make_shared<FakeBus>();
    // A box needs vendor 0x04D9, product 0x2832 and one usage pair that is both page 0xFF00 and
    // usage 0xA5. The match in the fourth entry is its second pair, so looking at the first pair
    // alone would miss it.
    bus->infos = {
        {"/dev/hidraw0", 0, 0x046D, 0xC31C, {{0x0001, 0x06}}},  // keyboard
        {"/dev/hidraw1", 1, 0x04D9, 0x2832, {{0xFF00, 0x01}}},  // box ids, wrong usage
        {"/dev/hidraw2", 2, 0x04D9, 0x2832, {{0xFF01, 0xA5}}},  // box ids, wrong page
        {"/dev/hidraw3", 3, 0x04D9, 0x2832, {{0x0001, 0x02}, {0xFF00, 0xA5}}},
        {"/dev/hidraw4", 4, 0x04D9, 0x2833, {{0xFF00, 0xA5}}},  // other product
    };
    Searcher s(bus);
    s.running_ = 1;
    s.search_hid_device();
    EXPECT_EQ(s.found, (std::vector<std::pair<std::string, int>>{{"/dev/hidraw3", 3}}));
    EXPECT_EQ(bus->opened, std::vector<std::string>{"/dev/hidraw3"}) << "nothing else is ever opened";

    s.found.clear();
    s.running_ = 0;
    s.search_hid_device();
    EXPECT_TRUE(s.found.empty()) << "a cleared running flag stops the pass";

    bus->fail = true;
    s.running_ = 1;
    s.search_hid_device();
    // The second pass tries the same path again and logs again, so a busy box is not remembered as
    // failed and can be found once it is free.
    s.search_hid_device();
    EXPECT_TRUE(s.found.empty());
    auto log = log_text();
    EXPECT_EQ(count_of(log, "CreateFile failed, "), 2u) << "one line per pass, for the box only";
    EXPECT_NE(log.find("lasterr=16:Device or resource busy pszDeviceName =/dev/hidraw3"), std::string::npos);
}

TEST_F(DeviceTest, SearchThroughTheSimulatorFindsTheBoxBySlot) {
    sim_.add_interface(0x046D, 0xC31C, {{0x0001, 0x06}}, 0);
    sim_.add_interface(0x04D9, 0x2832, {{0xFF00, 0x01}}, 1);
    sim_.add_box({}, 5);
    Searcher s(std::make_shared<qv::hid::SocketBus>(simdir_.path()));
    s.running_ = 1;
    s.search_hid_device();
    // The index is the slot number 5, not the position in the list, where the box comes third. The
    // interface in slot 1 has the box's ids, so its connection count of 0 shows that ids alone do
    // not lead to an open.
    EXPECT_EQ(s.found, (std::vector<std::pair<std::string, int>>{{simdir_ / "hid5.sock", 5}}));
    EXPECT_EQ(sim_.connections(1), 0);
}
