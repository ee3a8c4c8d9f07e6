// Calls end to end through the page host, the built plug-in and line-box library, and the
// line-box simulator, five times faster than real time.
#include "call_scenario.hpp"

#include <sqlite3.h>

#include <atomic>
#include <thread>

using pagehost::Value;
using plugintest::CallScenario;

namespace {

TEST_F(CallScenario, ShortCallsUnansweredCallsAndCallerNumbers) {
    start_sim();
    open_page();
    ASSERT_EQ(next("onmessagealert"), "0");
    wait_capturing();

    // A short answered call with the short-call rule on: no file, a bare row. The in-house
    // exchange's leading digit is dropped.
    settings({{"AutoDeleteSeconds", "1"}, {"Seconds", "10"}, {"IsSubPrefixion", "1"}});
    sim_do({"cid 05061015 05551234 LI", "atick 30", "line 15", "atick 5"});
    EXPECT_EQ(next("onphonecallalert"), "5551234");
    sim_do({"line 22", "atick 3"});
    EXPECT_EQ(next("onmessagealert"), "2");
    sim_do({"silence 1000", "atick 10", "line 8", "atick 3"});
    EXPECT_EQ(next("onmessagealert"), "4");
    // The file goes just after the page is told the recording stopped.
    for (auto end = in_seconds(30); before(end) && wav_files(folder.dir + "/Records") != 0;) host.pump(10);
    EXPECT_EQ(wav_files(folder.dir + "/Records"), 0u);
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].tel, "5551234");
    EXPECT_EQ(r[0].duration, "");
    EXPECT_EQ(r[0].record_path, "");

    // A caller number longer than the field, and a call nobody answers.
    settings({});
    sim_do({"cid 05061016 12345678901234567890123 WANG", "atick 30", "line 15", "atick 5", "line 8",
            "atick 70"});
    EXPECT_EQ(next("onphonecallalert"), "1234567890123456789");
    ASSERT_TRUE(wait_rows(2));
    r = rows();
    EXPECT_EQ(r[1].tel, "1234567890123456789");
    EXPECT_EQ(r[1].type, "呼入");
    EXPECT_EQ(r[1].duration, "");
    EXPECT_EQ(r[1].record_path, "");
}

TEST_F(CallScenario, OutgoingCallsDialledOnThePhoneAndByThePage) {
    start_sim();
    open_page();
    ASSERT_EQ(next("onmessagealert"), "0");
    wait_capturing();

    // Keys on the telephone: a row once six seconds pass without a key. The keys go on the line
    // only once the library has seen the hook lifted: its line reports and its audio are read on
    // two threads, so on a loaded machine the audio could otherwise overtake the report.
    Value v;
    sim_do({"line 22", "atick 3"});
    for (auto end = in_seconds(30); before(end) && (host.get("GetLineState", &v), v.i != 3);) host.pump(10);
    ASSERT_EQ(v.i, 3);
    sim_do({"dtmf 123", "atick 10"});
    for (const char* k : {"1", "2", "3"}) EXPECT_EQ(next("oninputpassword"), k);
    ASSERT_TRUE(wait_rows(1));
    EXPECT_EQ(next("onmessagealert"), "2");
    sim_do({"line 8", "atick 3"});
    EXPECT_EQ(next("onmessagealert"), "4");
    auto r = finished_rows(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].tel, "123");
    EXPECT_EQ(r[0].type, "呼出");
    EXPECT_FALSE(r[0].duration.empty());

    // The page dials: the box sends the tones into the line, where the simulator hears them.
    ASSERT_TRUE(host.get("GetLineState", &v));
    EXPECT_EQ(v.i, 1);  // idle
    sim_do({"line 22", "atick 3"});
    for (auto end = in_seconds(30); before(end) && (host.get("GetLineState", &v), v.i != 3);) host.pump(10);
    ASSERT_EQ(v.i, 3);
    ASSERT_TRUE(host.call("Autodial", {Value::str("800")}, &v));
    for (const char* k : {"8", "0", "0"}) EXPECT_EQ(next("oninputpassword"), k);
    std::string heard;
    for (auto end = in_seconds(30); before(end) && heard != "ok heard 800"; host.pump(10)) {
        sim_do({"atick 1"});
        heard = sim->cmd("heard");
    }
    EXPECT_EQ(heard, "ok heard 800");
    ASSERT_TRUE(wait_rows(2));
    sim_do({"line 8", "atick 3"});
    r = rows();
    EXPECT_EQ(r[1].tel, "800");
    EXPECT_EQ(r[1].type, "呼出");
}

TEST_F(CallScenario, OpenWithoutABox) {
    // OpenTLink still answers true and the line state names no box.
    start_sim({"--boxes", "0"});
    open_page();
    Value v;
    ASSERT_TRUE(host.get("GetLineState", &v));
    EXPECT_EQ(v.i, -3);
    host.pump(200);
    EXPECT_TRUE(host.events().empty());
}

TEST_F(CallScenario, PageThatGoesDuringACall) {
    start_sim();
    open_page();
    ASSERT_EQ(next("onmessagealert"), "0");
    wait_capturing();
    sim_do({"cid 05061015 13800138000 ZHANG", "atick 30", "line 15", "atick 5", "line 22", "atick 3"});
    ASSERT_EQ(next("onmessagealert"), "2");
    sim_do({"silence 3000", "atick 30"});
    ASSERT_EQ(host.destroy(), NPERR_NO_ERROR);  // the page goes while the call is recorded
    const size_t seen = host.events().size();
    sim_do({"line 8", "atick 3"});
    host.pump(200);
    EXPECT_EQ(host.events().size(), seen);
    std::string status;
    for (auto end = in_seconds(30); before(end); std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        status = sim->cmd("status");
        if (status.find("connections=0") != std::string::npos) break;
    }
    EXPECT_NE(status.find("connections=0"), std::string::npos) << status;  // the library closed the box
    // Its end finished the call before the library closed: the length so far, and the
    // recording stopped, its file whole.
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].duration.empty());
    ASSERT_FALSE(r[0].record_path.empty());
    EXPECT_GT(sox_seconds(r[0].record_path), 2.5);
}

TEST_F(CallScenario, TwoPagesTheNewerGoesFirstAndTheOlderStillHearsTheBox) { two_pages(true); }

TEST_F(CallScenario, TwoPagesTheOlderGoesFirstAndTheNewerStillHearsTheBox) { two_pages(false); }

// Another program holds Data.mdb in an exclusive transaction for 13 s, longer than the store
// waits for a lock, while a whole call comes in, is answered and recorded, and ends: the line's
// audio is taken as it comes and the page hears the recording start and stop at once; the row
// is written, and then finished, once the store is free again.
TEST_F(CallScenario, LockedStoreDelaysTheRowNeverTheLine) {
    start_sim();
    open_page();
    ASSERT_EQ(next("onmessagealert"), "0");
    wait_capturing();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((folder.dir + "/Data.mdb").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto locked = std::chrono::steady_clock::now();
    std::atomic<bool> released{false};
    std::thread holder([&] {
        std::this_thread::sleep_until(locked + std::chrono::seconds(13));
        released = true;
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });

    sim_do({"cid 05061015 13800138000 ZHANG", "atick 30", "line 15", "atick 5"});
    EXPECT_EQ(next("onphonecallalert"), "13800138000");
    sim_do({"line 22", "atick 3"});
    EXPECT_EQ(next("onmessagealert"), "2");
    // Two seconds of line audio, each tick waiting until the library has taken its frames.
    sim_do({"silence 2000", "atick 20", "line 8", "atick 3"});
    EXPECT_EQ(next("onmessagealert"), "4");
    EXPECT_FALSE(released) << "the line waited for the store";
    holder.join();

    auto r = finished_rows(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].tel, "13800138000");
    EXPECT_FALSE(r[0].duration.empty());
    ASSERT_FALSE(r[0].record_path.empty());
    EXPECT_GT(sox_seconds(r[0].record_path), 2.0);  // the audio of the locked span is in it
}

}  // namespace
