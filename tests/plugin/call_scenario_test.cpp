// Calls end to end: the page host loads the built plug-in from a program folder of its own,
// the plug-in opens harlo_tlink.so beside it, and the linebox-sim program plays the box and
// its line (caller numbers as FSK audio, keys as DTMF tones). Simulated time runs five times
// faster (QV_TIME_SCALE, given by the build), so a call of 75 s takes 15 s.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <dirent.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "fixture.hpp"
#include "pagehost.hpp"
#include "qv/calldb.hpp"
#include "qv/clock.hpp"
#include "qv/fs.hpp"
#include "sim_process.hpp"

using pagehost::Host;
using pagehost::Value;

namespace {

class CallScenario : public ::testing::Test {
protected:
    void SetUp() override {
        // The whole program folder: modules, Data.mdb, Config.ini, Alert.wav.
        if (DIR* d = ::opendir(QV_OUT_DIR)) {
            while (dirent* e = ::readdir(d)) {
                std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                std::string from = std::string(QV_OUT_DIR) + "/" + n;
                if (qv::file_exists(from)) plugintest::copy_file(from, folder.dir + "/" + n);
            }
            ::closedir(d);
        }
        ASSERT_TRUE(qv::file_exists(folder.dir + "/Data.mdb"));
        sim_folder = folder.root + "/sim";
        ::setenv("QV_LINEBOX_SIM", sim_folder.c_str(), 1);
    }
    void TearDown() override {
        host.unload();
        sim.reset();
        // As a browser does at its end: ALSA's configuration, read when the alert sound
        // looked for a sound card, is the application's to free.
        snd_config_update_free_global();
    }

    void start_sim(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{sim_folder};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = std::make_unique<plugintest::SimProcess>(std::string(QV_OUT_DIR) + "/linebox-sim", args);
        ASSERT_TRUE(sim->ready());
        ASSERT_EQ(sim->cmd("audio").rfind("ok", 0), 0u);
    }
    void open_page() {
        std::string err;
        ASSERT_TRUE(host.load(folder.module(), &err)) << err;
        ASSERT_TRUE(host.embed());
        for (const char* e : {"onmessagealert", "onphonecallalert", "oninputpassword"}) ASSERT_TRUE(host.on(e));
        Value r;
        ASSERT_TRUE(host.call("OpenTLink", {}, &r));
        EXPECT_TRUE(r.b);
    }
    void sim_do(std::initializer_list<const char*> commands) {
        for (const char* c : commands) ASSERT_EQ(sim->cmd(c).rfind("ok", 0), 0u) << c;
    }
    // The next page event of that name after those already taken (pumping the page meanwhile).
    std::string next(const std::string& event) {
        const auto end = in_seconds(30);
        for (;;) {
            auto all = host.events();
            for (size_t i = taken_[event]; i < all.size(); ++i) {
                if (all[i].event == event) {
                    taken_[event] = i + 1;
                    return all[i].args.empty() ? "" : all[i].args[0].s;
                }
            }
            if (std::chrono::steady_clock::now() >= end) return "<none>";
            host.pump(10);
        }
    }
    // The next event of that name on one page, as next() does for all of them.
    std::string next_on(size_t instance, const std::string& event) {
        const std::string key = std::to_string(instance) + " " + event;
        const auto end = in_seconds(30);
        for (;;) {
            auto all = host.events();
            for (size_t i = taken_[key]; i < all.size(); ++i) {
                if (all[i].event == event && all[i].instance == instance) {
                    taken_[key] = i + 1;
                    return all[i].args.empty() ? "" : all[i].args[0].s;
                }
            }
            if (std::chrono::steady_clock::now() >= end) return "<none>";
            host.pump(10);
        }
    }
    // A further page of the same browser that opens the line box too; it becomes the current one.
    size_t open_second_page() {
        EXPECT_TRUE(host.embed());
        for (const char* e : {"onmessagealert", "onphonecallalert", "oninputpassword"}) EXPECT_TRUE(host.on(e));
        Value r;
        EXPECT_TRUE(host.call("OpenTLink", {}, &r));
        EXPECT_TRUE(r.b);
        return host.instance();
    }
    bool library_connected(bool connected) {
        const std::string want = connected ? "connections=1" : "connections=0";
        for (auto end = in_seconds(30); before(end); host.pump(10))
            if (sim->cmd("status").find(want) != std::string::npos) return true;
        return false;
    }
    // Two pages opened the line box; one goes, and the other hears the next call and the
    // unplugging; the library closes with the second.
    void two_pages(bool newer_goes_first) {
        start_sim();
        open_page();
        const size_t older = host.instance();
        ASSERT_EQ(next_on(older, "onmessagealert"), "0");
        wait_capturing();
        const size_t newer = open_second_page();
        ASSERT_TRUE(host.select(newer_goes_first ? newer : older));
        ASSERT_EQ(host.destroy(), NPERR_NO_ERROR);
        const size_t stays = newer_goes_first ? older : newer;
        ASSERT_TRUE(host.select(stays));
        EXPECT_TRUE(library_connected(true));

        sim_do({"cid 05061015 13800138000 ZHANG", "atick 30", "line 15", "atick 5", "line 8", "atick 70"});
        EXPECT_EQ(next_on(stays, "onphonecallalert"), "13800138000");
        sim_do({"unplug"});
        EXPECT_EQ(next_on(stays, "onmessagealert"), "1");
        sim_do({"plug"});
        EXPECT_EQ(next_on(stays, "onmessagealert"), "0");
        for (const auto& e : host.events()) EXPECT_TRUE(e.instance == stays || e.event == "onmessagealert") << e.event;
        ASSERT_TRUE(wait_rows(1));
        EXPECT_EQ(rows()[0].tel, "13800138000");

        ASSERT_EQ(host.destroy(), NPERR_NO_ERROR);
        EXPECT_TRUE(library_connected(false));
    }

    void wait_capturing() {
        for (auto end = in_seconds(30); before(end); host.pump(10))
            if (sim->cmd("capturing") == "ok capturing 1") return;
        FAIL() << "the library never captured the line";
    }
    void settings(const std::map<std::string, std::string>& keys) {
        std::string text = "[Parameter]\r\n";
        for (const auto& [k, v] : keys) text += k + "=" + v + "\r\n";
        ASSERT_TRUE(qv::write_file_atomic(folder.dir + "/Config.ini", text));
    }
    std::vector<qv::calldb::CallNote> rows() {
        auto r = qv::calldb::CallStore(folder.dir + "/Data.mdb").list();
        return r ? *r : std::vector<qv::calldb::CallNote>{};
    }
    // Bounds below are real time, generous for a loaded machine; none is waited out when
    // things work.
    static bool before(std::chrono::steady_clock::time_point end) { return std::chrono::steady_clock::now() < end; }
    static std::chrono::steady_clock::time_point in_seconds(int s) {
        return std::chrono::steady_clock::now() + std::chrono::seconds(s);
    }
    bool wait_rows(size_t n) {
        for (auto end = in_seconds(30); before(end); host.pump(10))
            if (rows().size() >= n) return true;
        return false;
    }
    // The rows once the n-th has its duration: the plug-in finishes a row just after it tells
    // the page that the recording stopped, on the library's thread.
    std::vector<qv::calldb::CallNote> finished_rows(size_t n) {
        std::vector<qv::calldb::CallNote> r;
        for (auto end = in_seconds(30); before(end); host.pump(10)) {
            r = rows();
            if (r.size() >= n && !r[n - 1].duration.empty()) break;
        }
        return r;
    }
    // sox reads the file as sound: its length in seconds, or -1.
    static double sox_seconds(const std::string& path) {
        std::string cmd = "sox --i -D '" + path + "' 2>/dev/null";
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return -1;
        char b[64] = {};
        bool got = std::fgets(b, sizeof b, p) != nullptr;
        return ::pclose(p) == 0 && got ? std::atof(b) : -1;
    }
    static size_t wav_files(const std::string& dir) {
        std::string cmd = "find '" + dir + "' -name '*.wav' 2>/dev/null | wc -l";
        FILE* p = ::popen(cmd.c_str(), "r");
        char b[32] = {};
        if (p && std::fgets(b, sizeof b, p)) {}
        if (p) ::pclose(p);
        return static_cast<size_t>(std::atol(b));
    }

    plugintest::ProgramFolder folder;
    std::string sim_folder;
    std::unique_ptr<plugintest::SimProcess> sim;
    Host host;
    std::map<std::string, size_t> taken_;
};

TEST_F(CallScenario, IncomingCallAnnouncedRecordedAndLogged) {
    start_sim();
    open_page();
    ASSERT_EQ(next("onmessagealert"), "0");
    sim_do({"unplug"});
    EXPECT_EQ(next("onmessagealert"), "1");
    sim_do({"plug"});
    EXPECT_EQ(next("onmessagealert"), "0");
    wait_capturing();

    sim_do({"cid 05061015 13800138000 ZHANG", "atick 30", "line 15", "atick 5"});
    EXPECT_EQ(next("onphonecallalert"), "13800138000");
    // Answered; the call lasts 75 s from the off-hook report to the on-hook report. The count
    // starts when the page sees the recording start, which is after the plug-in took the
    // off-hook report, so every delay (this one, and the on-hook report's way back) only
    // lengthens the measured call: 75.1 s plus the delays stays within 00:01:15 as long as
    // they sum to less than 0.9 simulated seconds.
    sim_do({"line 22", "atick 3"});
    EXPECT_EQ(next("onmessagealert"), "2");
    const auto answered = qv::mono_now();
    sim_do({"silence 2000", "atick 20"});
    std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                  qv::clock().real(answered + std::chrono::milliseconds(75100) - qv::mono_now()));
    sim_do({"line 8", "atick 3"});
    EXPECT_EQ(next("onmessagealert"), "4");

    auto r = finished_rows(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].tel, "13800138000");
    EXPECT_EQ(r[0].type, "呼入");
    EXPECT_EQ(r[0].duration, "00:01:15");
    ASSERT_EQ(r[0].record_path.rfind(folder.dir + "/Records/", 0), 0u) << r[0].record_path;
    EXPECT_GT(sox_seconds(r[0].record_path), 1.0);
}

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
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].duration, "");  // nobody was left to finish it
}

TEST_F(CallScenario, TwoPagesTheNewerGoesFirstAndTheOlderStillHearsTheBox) { two_pages(true); }

TEST_F(CallScenario, TwoPagesTheOlderGoesFirstAndTheNewerStillHearsTheBox) { two_pages(false); }

// Another program holds Data.mdb in an exclusive transaction for 5 s while a call comes in and
// is answered: the line's audio is taken as it comes and the recording starts at once; the row
// is written once the store is free again.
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
        std::this_thread::sleep_until(locked + std::chrono::seconds(5));
        released = true;
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });

    sim_do({"cid 05061015 13800138000 ZHANG", "atick 30", "line 15", "atick 5"});
    EXPECT_EQ(next("onphonecallalert"), "13800138000");
    sim_do({"line 22", "atick 3"});
    EXPECT_EQ(next("onmessagealert"), "2");
    // Two seconds of line audio, each tick waiting until the library has taken its frames.
    sim_do({"silence 2000", "atick 20"});
    EXPECT_FALSE(released) << "the line waited for the store";
    holder.join();

    ASSERT_TRUE(wait_rows(1));
    EXPECT_EQ(rows()[0].tel, "13800138000");
    sim_do({"line 8", "atick 3"});
    EXPECT_EQ(next("onmessagealert"), "4");
    auto r = finished_rows(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].duration.empty());
    ASSERT_FALSE(r[0].record_path.empty());
    EXPECT_GT(sox_seconds(r[0].record_path), 2.0);  // the audio of the locked span is in it
}

}  // namespace
