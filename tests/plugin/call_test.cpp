// Calls on the line box as the page sees them: the plug-in's code linked in and driven by the
// page host, the line-box library's events handed to the plug-in's callback as the library
// would, against a program folder of its own with a real Data.mdb and Config.ini.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "fixture.hpp"
#include "linked_module.hpp"
#include "pagehost/pagehost.hpp"
#include "plugin/call_line.hpp"
#include "plugin/qelvantoplugin.hpp"
#include "qv/calldb.hpp"
#include "qv/clock.hpp"
#include "qv/fs.hpp"
#include "qvtest/fixed_clock.hpp"

namespace qelvanto {
const char* browser_program() { return "/bin/true"; }
}  // namespace qelvanto

using pagehost::Host;
using pagehost::Value;

namespace {

constexpr TLINK_HANDLE kBox = 3;
constexpr uintptr_t kWindow = 0x3c00007;

// A timed wait takes 1/kWaitDivisor of its simulated length in real time: the digit timeout
// of 6 s becomes 600 ms, far more than a loaded machine takes between two keys of a test.
constexpr int kWaitDivisor = 10;
constexpr auto kDigitTimeoutReal = std::chrono::milliseconds(6000 / kWaitDivisor);

// Simulated time that moves only when the test says so.
class TestClock : public qv::Clock {
public:
    qv::WallTime wall() override { return qv::WallTime(std::chrono::seconds(wall_s_.load())); }
    qv::MonoTime mono() override { return qv::MonoTime(std::chrono::seconds(1000000 + mono_s_.load())); }
    std::chrono::nanoseconds real(std::chrono::nanoseconds simulated) override {
        return simulated.count() <= 0 ? std::chrono::nanoseconds(0) : simulated / kWaitDivisor;
    }
    void set_wall(time_t t) { wall_s_ = t; }
    void advance(long s, long wall_s) {
        mono_s_ += s;
        wall_s_ += wall_s;
    }
    void advance(long s) { advance(s, s); }

private:
    std::atomic<long long> wall_s_{0};
    std::atomic<long long> mono_s_{0};
};

time_t local(int y, int mo, int d, int h, int mi, int s) {
    return std::chrono::system_clock::to_time_t(qvtest::local_time(y, mo, d, h, mi, s));
}

// A finished A-law WAVE file as the library writes one: a 58-byte header and `samples` bytes.
std::string alaw_wave(uint32_t samples) {
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    return "RIFF" + u32(samples + 50) + "WAVEfmt " + u32(18) + u16(6) + u16(1) + u32(8000) + u32(8000) + u16(1) +
           u16(8) + u16(0) + "fact" + u32(4) + u32(samples) + "data" + u32(samples) + std::string(samples, '\xD5');
}

// The library's side, written from its interface: results are scripted, a recording makes
// its folders and a file, and sent digits come back as key events on the caller's thread.
class FakeLineBox : public qelvanto::LineBox {
public:
    int32_t open(TLINK_EVENT_CALLBACK cb, int32_t mode) override {
        std::lock_guard<std::mutex> lk(m);
        callback = cb;
        opened_mode = mode;
        ++opens;
        return open_result;
    }
    void close() override { ++closes; }
    int32_t get_line_state(TLINK_HANDLE h) override {
        std::lock_guard<std::mutex> lk(m);
        state_asked.push_back(h);
        return h == -1 ? TLINK_ERR_HANDLE : line_state;
    }
    int32_t record_file(TLINK_HANDLE h, const char* path, int32_t coder) override {
        if (on_record) on_record();
        std::lock_guard<std::mutex> lk(m);
        records.push_back({h, path, coder});
        if (record_result == TLINK_OK) {
            qv::make_dirs(qv::dir_name(path));
            qv::write_file_atomic(path, file_content);
        }
        return record_result;
    }
    int32_t stop_record(TLINK_HANDLE h) override {
        ++stops;
        std::lock_guard<std::mutex> lk(m);
        stopped.push_back(h);
        return stop_result;
    }
    int32_t send_dtmf(TLINK_HANDLE h, const char* digits) override {
        TLINK_EVENT_CALLBACK cb;
        {
            std::lock_guard<std::mutex> lk(m);
            sent.push_back({h, digits});
            cb = callback;
        }
        for (const char* p = digits; *p; ++p)
            if (cb) cb(h, TLINK_EVENT_DTMF_DOWN, static_cast<unsigned char>(*p), 0, 0, 0);
        return TLINK_OK;
    }

    struct Record {
        TLINK_HANDLE handle;
        std::string path;
        int32_t coder;
    };
    std::mutex m;
    TLINK_EVENT_CALLBACK callback = nullptr;
    int32_t opened_mode = -1;
    int opens = 0;
    std::atomic<int> closes{0}, stops{0};
    int32_t open_result = TLINK_OK, line_state = TLINK_LINE_RESET, record_result = TLINK_OK,
            stop_result = TLINK_OK;
    std::function<void()> on_record;
    std::string file_content = alaw_wave(1600);  // what a recording leaves in its file
    std::vector<TLINK_HANDLE> state_asked;
    std::vector<Record> records;
    std::vector<std::pair<TLINK_HANDLE, std::string>> sent;
    std::vector<TLINK_HANDLE> stopped;
};

// What the plug-in did besides its page events, in one timeline with the page's view of them
// at the moment they were fired.
struct Timeline {
    std::mutex m;
    std::vector<std::string> steps;
    void add(std::string s) {
        std::lock_guard<std::mutex> lk(m);
        steps.push_back(std::move(s));
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lk(m);
        auto s = steps;
        steps.clear();
        return s;
    }
};

class RecorderSound : public qelvanto::AlertSound {
public:
    explicit RecorderSound(Timeline& t) : t_(t) {}
    void tone(int hz, int ms) override { t_.add("tone " + std::to_string(hz) + " " + std::to_string(ms)); }
    void play(const std::string& path) override { t_.add("sound " + path); }

private:
    Timeline& t_;
};

class RecorderFlasher : public qelvanto::WindowFlasher {
public:
    explicit RecorderFlasher(Timeline& t) : t_(t) {}
    void flash(uintptr_t w) override { t_.add("flash " + std::to_string(w)); }

private:
    Timeline& t_;
};

class CallTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = plugintest::make_temp_dir();
        ASSERT_FALSE(dir.empty());
        dir += "/";
        ASSERT_TRUE(qv::calldb::CallStore::create(dir + "Data.mdb", false));
        settings({});
        qelvanto::set_module_directory_for_test(dir);
        qelvanto::set_line_box(&box);
        qelvanto::set_alert_sound(&sound);
        qelvanto::set_window_flasher(&flasher);
        clock.set_wall(local(2024, 5, 6, 10, 15, 28));
        qv::set_clock(&clock);
        std::string err;
        ASSERT_TRUE(host.load_with(plugintest::linked, &err)) << err;
        ASSERT_TRUE(host.embed());
        ASSERT_EQ(host.set_window(kWindow), NPERR_NO_ERROR);
        for (const char* e : {"onmessagealert", "onphonecallalert", "oninputpassword"}) ASSERT_TRUE(host.on(e));
    }
    void TearDown() override {
        host.unload();
        EXPECT_EQ(host.live_allocations(), 0);
        EXPECT_TRUE(host.thread_violations().empty());
        qv::set_clock(nullptr);
        qelvanto::set_line_box(nullptr);
        qelvanto::set_alert_sound(nullptr);
        qelvanto::set_window_flasher(nullptr);
        qelvanto::set_module_directory_for_test("");
        plugintest::remove_tree(dir.substr(0, dir.size() - 1));
    }

    // Config.ini with these [Parameter] keys.
    void settings(const std::map<std::string, std::string>& keys) {
        std::string text = "[Parameter]\r\n";
        for (const auto& [k, v] : keys) text += k + "=" + v + "\r\n";
        ASSERT_TRUE(qv::write_file_atomic(dir + "Config.ini", text));
    }
    bool open() {
        Value r;
        return host.call("OpenTLink", {}, &r) && r.type == Value::Type::Bool && r.b;
    }
    // One event as the library delivers it, then the slow work it handed to the object's
    // worker (sound, flash, the call log's writes) done, so that the test sees its effects.
    void event(int32_t code, intptr_t p1 = 0) { event_on(kBox, code, p1); }
    void event_on(TLINK_HANDLE box_handle, int32_t code, intptr_t p1 = 0) {
        qelvanto::OnLineBoxMessage(box_handle, code, p1, 0, 0, 0);
        settle();
    }
    void settle() {
        if (auto* api = qelvanto::current_api_for_test()) {
            EXPECT_TRUE(api->worker().wait_idle(std::chrono::seconds(30)));
        }
    }
    void caller(const std::string& number) {
        event(TLINK_EVENT_CALLER_ID, reinterpret_cast<intptr_t>(number.c_str()));
        timeline.add("called back");
    }
    void key(char k) { event(TLINK_EVENT_DTMF_DOWN, static_cast<unsigned char>(k)); }
    // The page's events since the last call, as "event text".
    std::vector<std::string> page() {
        host.pump(50);
        auto all = host.events();
        std::vector<std::string> out;
        for (size_t i = seen_; i < all.size(); ++i)
            out.push_back(all[i].event + " " + (all[i].args.empty() ? "" : all[i].args[0].s));
        seen_ = all.size();
        return out;
    }
    std::vector<qv::calldb::CallNote> rows() {
        auto r = qv::calldb::CallStore(dir + "Data.mdb").list();
        return r ? *r : std::vector<qv::calldb::CallNote>{};
    }
    // Waits (real time, bounded) until the digit collector has written that many rows.
    bool wait_rows(size_t n) {
        for (int i = 0; i < 3000; ++i) {
            if (rows().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string day_path(time_t t) {
        struct tm tm{};
        localtime_r(&t, &tm);
        char b[64];
        std::snprintf(b, sizeof b, "%04d-%02d-%02d/%02d%02d%02d.wav", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        return b;
    }
    qelvanto::CallLine& calls() { return qelvanto::current_api_for_test()->calls(); }

    std::string dir;
    FakeLineBox box;
    Timeline timeline;
    RecorderSound sound{timeline};
    RecorderFlasher flasher{timeline};
    TestClock clock;
    Host host;
    size_t seen_ = 0;
};

using Events = std::vector<std::string>;

TEST_F(CallTest, OpenDesignatesTheObjectAndReportsTheBox) {
    event(TLINK_EVENT_PLUG_IN);  // before OpenTLink nothing is designated: dropped
    EXPECT_TRUE(page().empty());
    for (int32_t result : {TLINK_OK, TLINK_ERR_BUSY, TLINK_ERR_EXCEPTION}) {
        box.open_result = result;
        EXPECT_TRUE(open()) << result;
    }
    EXPECT_EQ(box.opened_mode, 0);
    EXPECT_EQ(box.callback, &qelvanto::OnLineBoxMessage);

    Value v;
    box.line_state = TLINK_LINE_RINGING;
    ASSERT_TRUE(host.get("GetLineState", &v));
    EXPECT_EQ(v.i, TLINK_ERR_HANDLE);  // no box reported yet: the handle names none
    event(TLINK_EVENT_PLUG_IN);
    ASSERT_TRUE(host.get("GetLineState", &v));
    EXPECT_EQ(v.i, TLINK_LINE_RINGING);
    EXPECT_EQ(box.state_asked.back(), kBox);
    event(TLINK_EVENT_PLUG_OUT);
    EXPECT_EQ(page(), (Events{"onmessagealert 0", "onmessagealert 1"}));
    EXPECT_EQ(calls().box_handle(), kBox);  // kept after plug-out
}

// Two pages of one browser that both opened the line box: whichever goes first, the other
// still hears the box, and the library closes only with the last of them.
TEST_F(CallTest, TwoPagesEitherMayGoFirst) {
    for (const bool newer_goes_first : {true, false}) {
        SCOPED_TRACE(newer_goes_first);
        if (!host.embedded()) {
            ASSERT_TRUE(host.embed());
            for (const char* e : {"onmessagealert", "onphonecallalert"}) ASSERT_TRUE(host.on(e));
        }
        const size_t older = host.instance();
        ASSERT_TRUE(open());
        event(TLINK_EVENT_PLUG_IN);
        ASSERT_TRUE(host.embed());
        const size_t newer = host.instance();
        for (const char* e : {"onmessagealert", "onphonecallalert"}) ASSERT_TRUE(host.on(e));
        ASSERT_TRUE(open());
        page();
        const int closes = box.closes;
        std::vector<std::pair<size_t, std::string>> heard;
        auto take = [&] {
            host.pump(50);
            auto all = host.events();
            for (size_t i = seen_; i < all.size(); ++i) heard.emplace_back(all[i].instance, all[i].args[0].s);
            seen_ = all.size();
        };

        caller("111");  // the newer page opened last: it hears the box
        take();
        ASSERT_TRUE(host.select(newer_goes_first ? newer : older));
        ASSERT_EQ(host.destroy(), NPERR_NO_ERROR);
        EXPECT_EQ(box.closes, closes);  // the other page still has it open
        const size_t stays = newer_goes_first ? older : newer;
        ASSERT_TRUE(host.select(stays));
        Value v;
        box.line_state = TLINK_LINE_RINGING;
        ASSERT_TRUE(host.get("GetLineState", &v));
        EXPECT_EQ(v.i, TLINK_LINE_RINGING);  // the box reported before is still the box
        event(TLINK_EVENT_RING_CANCEL);
        event(TLINK_EVENT_LINE_IDLE);
        caller("222");
        event(TLINK_EVENT_PLUG_OUT);
        take();
        EXPECT_EQ(heard, (std::vector<std::pair<size_t, std::string>>{{newer, "111"}, {stays, "222"}, {stays, "1"}}));
        ASSERT_EQ(host.destroy(), NPERR_NO_ERROR);
        EXPECT_EQ(box.closes, closes + 1);
        EXPECT_EQ(qelvanto::current_api_for_test(), nullptr);
    }
    auto r = rows();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[1].tel, "222");
}

TEST_F(CallTest, OtherCodesChangeNothing) {
    ASSERT_TRUE(open());
    event(TLINK_EVENT_PLUG_IN);
    caller("05551234");
    page();
    timeline.take();
    const auto before = calls().state(kBox);
    for (int32_t code : {3, 10, 11, 13, 16, 20, 23, 24, 25, 26, 27, 28, 31, 99, -1})
        event(code, 0x41);
    const auto after = calls().state(kBox);
    EXPECT_EQ(after.number, before.number);
    EXPECT_EQ(after.incoming, before.incoming);
    EXPECT_EQ(after.note_written, before.note_written);
    EXPECT_EQ(after.recording, before.recording);
    EXPECT_EQ(after.collecting, before.collecting);
    EXPECT_TRUE(page().empty());
    EXPECT_TRUE(timeline.take().empty());
    EXPECT_EQ(rows().size(), 1u);
}

// One answered incoming call per row of the table, one after another on the same object:
// the settings are read afresh for each.
TEST_F(CallTest, AnsweredIncomingCallsAreRecordedAndFinished) {
    struct Case {
        long seconds;
        const char* enable, *auto_delete, *limit;
        long wall_jump;  // the wall clock moved by this much during the call
        bool recorded, kept;
        const char* duration;
    } cases[] = {
        {75, "1", "0", "10", 0, true, true, "00:01:15"},
        {8, "1", "1", "10", 0, true, false, ""},
        {10, "1", "1", "10", 0, true, false, ""},
        {11, "1", "1", "10", 0, true, true, "00:00:11"},
        {75, "0", "0", "10", 0, false, false, "00:01:15"},
        {3725, "1", "0", "10", 0, true, true, "01:02:05"},
        {75, "1", "1", "10", -3600, true, true, "00:01:15"},  // set back an hour: still 75 s
    };
    ASSERT_TRUE(open());
    event(TLINK_EVENT_PLUG_IN);
    page();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        settings({{"EnableRecord", c.enable}, {"AutoDeleteSeconds", c.auto_delete}, {"Seconds", c.limit}});
        const time_t start = local(2024, 5, 6, 10, 15 + n, 28);
        clock.set_wall(start);
        const size_t records = box.records.size();
        const int stops = box.stops;

        caller("05551234");
        EXPECT_EQ(timeline.take(), (std::vector<std::string>{"sound " + dir + "Alert.wav",
                                                             "flash " + std::to_string(kWindow), "called back"}));
        auto r = rows();
        ASSERT_EQ(r.size(), static_cast<size_t>(n + 1));
        EXPECT_EQ(r.back().tel, "05551234");
        EXPECT_EQ(r.back().type, "呼入");
        EXPECT_EQ(r.back().date, qv::calldb::format_local(qv::WallTime(std::chrono::seconds(start))));
        EXPECT_EQ(r.back().duration, "");

        clock.advance(2);
        event(TLINK_EVENT_LINE_HOOK_OFF);
        clock.advance(c.seconds, c.seconds + c.wall_jump);
        event(TLINK_EVENT_LINE_IDLE);

        const std::string path = dir + "Records/" + day_path(start + 2);
        Events expected{"onphonecallalert 05551234"};
        if (c.recorded) {
            ASSERT_EQ(box.records.size(), records + 1);
            EXPECT_EQ(box.records.back().path, path);
            EXPECT_EQ(box.records.back().handle, kBox);
            EXPECT_EQ(box.records.back().coder, 0);
            EXPECT_EQ(box.stops, stops + 1);
            expected.push_back("onmessagealert 2");
            expected.push_back("onmessagealert 4");
        } else {
            EXPECT_EQ(box.records.size(), records);
            EXPECT_EQ(box.stops, stops);
        }
        EXPECT_EQ(page(), expected);
        r = rows();
        EXPECT_EQ(r.back().duration, c.duration);
        EXPECT_EQ(r.back().record_path, c.kept ? path : "");
        if (c.recorded) {
            EXPECT_EQ(qv::file_exists(path), c.kept);
        }
        auto s = calls().state(kBox);
        EXPECT_FALSE(s.incoming || s.recording || s.note_written || s.collecting);
        ++n;
    }
}

TEST_F(CallTest, RecordingPathFollowsTheRecordsFolderSetting) {
    struct Case {
        std::optional<std::string> setting;  // nullopt: no such key
        std::string folder;
    } cases[] = {
        {std::nullopt, dir + "Records/"},  // the default, beside the plug-in
        {"", dir + "Records/"},            // an empty value too, never the file-system root
        {".\\Records", dir + "Records/"},
        {".\\rec\\sub", dir + "rec/sub/"},
        {dir + "calls", dir + "calls/"},
        {dir + "calls/", dir + "calls/"},  // a folder that ends with a separator gets no second one
        {dir + "calls\\", dir + "calls/"},
    };
    ASSERT_TRUE(open());
    event(TLINK_EVENT_PLUG_IN);
    int second = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.value_or("(none)"));
        if (!c.setting)
            settings({});
        else
            settings({{"RecordsDirectory", *c.setting}});
        clock.set_wall(local(2024, 1, 2, 9, 5, 1 + second));  // every field zero-padded
        caller("1");
        event(TLINK_EVENT_LINE_HOOK_OFF);
        event(TLINK_EVENT_LINE_IDLE);
        ASSERT_FALSE(box.records.empty());
        EXPECT_EQ(box.records.back().path, c.folder + "2024-01-02/09050" + std::to_string(1 + second++) + ".wav");
        EXPECT_TRUE(qv::file_exists(box.records.back().path));
    }
    // A folder whose path the call log cannot hold is not recorded to: "3", and the call goes on.
    settings({{"RecordsDirectory", dir + std::string(260, 'r')}});
    const size_t before = box.records.size();
    caller("2");
    event(TLINK_EVENT_LINE_HOOK_OFF);
    clock.advance(3);
    event(TLINK_EVENT_LINE_IDLE);
    EXPECT_EQ(box.records.size(), before);
    auto p = page();
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[p.size() - 2], "onmessagealert 3");
    EXPECT_EQ(p[p.size() - 1], "onmessagealert 4");
    EXPECT_EQ(rows().back().duration, "00:00:03");
    EXPECT_EQ(rows().back().record_path, "");
}

TEST_F(CallTest, CallerNumberPrefixAndLength) {
    struct Case {
        const char* prefix;
        std::string reported, announced;
    } cases[] = {
        {"0", "05551234", "05551234"},
        {"1", "05551234", "5551234"},
        {"1", "7", ""},
        {"0", "1234567890123456789012345", "1234567890123456789"},  // the field holds 19
    };
    ASSERT_TRUE(open());
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        settings({{"IsSubPrefixion", c.prefix}});
        caller(c.reported);
        event(TLINK_EVENT_RING_CANCEL);
        EXPECT_EQ(page(), Events{"onphonecallalert " + c.announced});
        auto r = rows();
        ASSERT_EQ(r.size(), ++n);
        EXPECT_EQ(r.back().tel, c.announced);
    }
}

TEST_F(CallTest, UnansweredCallKeepsABareRowAndKeysDuringItChangeNothing) {
    ASSERT_TRUE(open());
    event(TLINK_EVENT_PLUG_IN);
    caller("13800138000");
    key('5');  // a key while announced: passed to the page only
    auto s = calls().state(kBox);
    EXPECT_TRUE(s.incoming);
    EXPECT_FALSE(s.collecting);
    EXPECT_EQ(s.collector_count, 0);
    event(TLINK_EVENT_RING_CANCEL);
    clock.advance(40);
    event(TLINK_EVENT_LINE_IDLE);
    EXPECT_EQ(page(), (Events{"onmessagealert 0", "onphonecallalert 13800138000", "oninputpassword 5"}));
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].duration, "");
    EXPECT_EQ(r[0].record_path, "");
    EXPECT_TRUE(box.records.empty());
    EXPECT_EQ(box.stops, 0);
}

TEST_F(CallTest, RecordingThatFailsToStartOrStop) {
    ASSERT_TRUE(open());
    event(TLINK_EVENT_PLUG_IN);
    page();
    // Start refused: "3"; at the end the recording is stopped all the same ("4"), and the row
    // gets its length without a file.
    box.record_result = TLINK_ERR_CREATE_FILE;
    caller("111");
    event(TLINK_EVENT_LINE_HOOK_OFF);
    key('9');  // the flag stays set for the call: no collector
    EXPECT_FALSE(calls().state(kBox).collecting);
    event(TLINK_EVENT_LINE_HOOK_OFF);  // a second off-hook starts nothing new
    clock.advance(20);
    event(TLINK_EVENT_LINE_IDLE);
    EXPECT_EQ(page(), (Events{"onphonecallalert 111", "onmessagealert 3", "oninputpassword 9", "onmessagealert 4"}));
    EXPECT_EQ(box.records.size(), 1u);
    EXPECT_EQ(box.stops, 1);
    auto r = rows();
    EXPECT_EQ(r.back().duration, "00:00:20");
    EXPECT_EQ(r.back().record_path, "");
    EXPECT_FALSE(calls().state(kBox).recording);

    // Stop refused ("5"; the file could not be written to its end, say): the row keeps the
    // call's length, and names the file only when it holds a recording a player reads. A file
    // without a single sample is not kept.
    box.record_result = TLINK_OK;
    box.stop_result = TLINK_ERR_SYSTEM;
    struct Case {
        std::string content;
        bool named;
    } cases[] = {{alaw_wave(800), true}, {alaw_wave(0), false}, {"RIFF", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.size());
        box.file_content = c.content;
        caller("222");
        event(TLINK_EVENT_LINE_HOOK_OFF);
        clock.advance(20);
        event(TLINK_EVENT_LINE_IDLE);
        EXPECT_EQ(page(), (Events{"onphonecallalert 222", "onmessagealert 2", "onmessagealert 5"}));
        r = rows();
        EXPECT_EQ(r.back().duration, "00:00:20");
        EXPECT_EQ(r.back().record_path, c.named ? box.records.back().path : "");
        EXPECT_EQ(qv::file_exists(box.records.back().path), c.named);
        clock.advance(1);
    }
}

// Recordings that start in the same second (on two boxes, or one call right after another)
// each get a file of their own: the name gets a suffix, and each row names its file.
TEST_F(CallTest, RecordingsStartedInOneSecondGetAFileEach) {
    ASSERT_TRUE(open());
    event(TLINK_EVENT_PLUG_IN);
    clock.set_wall(local(2024, 5, 6, 10, 15, 28));
    const std::string base = dir + "Records/2024-05-06/101528";
    for (const char* tel : {"1", "2", "3"}) {
        caller(tel);
        event(TLINK_EVENT_LINE_HOOK_OFF);
        event(TLINK_EVENT_LINE_IDLE);
    }
    ASSERT_EQ(box.records.size(), 3u);
    EXPECT_EQ(box.records[0].path, base + ".wav");
    EXPECT_EQ(box.records[1].path, base + "-1.wav");
    EXPECT_EQ(box.records[2].path, base + "-2.wav");
    auto r = rows();
    ASSERT_EQ(r.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(r[i].record_path, box.records[i].path);
}

TEST_F(CallTest, UnpluggedDuringARecordedCall) {
    ASSERT_TRUE(open());
    event(TLINK_EVENT_PLUG_IN);
    caller("333");
    event(TLINK_EVENT_LINE_HOOK_OFF);
    clock.advance(30);
    event(TLINK_EVENT_PLUG_OUT);  // the library ends the recording with the box
    auto s = calls().state(kBox);
    EXPECT_FALSE(s.recording || s.incoming || s.note_written);
    auto r = rows();
    EXPECT_EQ(r.back().duration, "00:00:30");
    EXPECT_EQ(r.back().record_path, box.records.back().path);
    // Back again: the next call records as any other.
    event(TLINK_EVENT_PLUG_IN);
    caller("444");
    event(TLINK_EVENT_LINE_HOOK_OFF);
    clock.advance(15);
    event(TLINK_EVENT_LINE_IDLE);
    EXPECT_EQ(page(), (Events{"onmessagealert 0", "onphonecallalert 333", "onmessagealert 2", "onmessagealert 1",
                              "onmessagealert 0", "onphonecallalert 444", "onmessagealert 2", "onmessagealert 4"}));
    EXPECT_EQ(box.records.size(), 2u);
    EXPECT_EQ(rows().back().duration, "00:00:15");
}

TEST_F(CallTest, TheCallFinishesTheRowItWrote) {
    ASSERT_TRUE(open());
    settings({{"EnableRecord", "0"}});
    caller("8'00");
    // Another row of the same number appears during the call (the call-log program, say).
    qv::calldb::CallStore store(dir + "Data.mdb");
    ASSERT_TRUE(store.insert("8'00", "呼出", "2024-05-06 10:16:00"));
    event(TLINK_EVENT_LINE_HOOK_OFF);
    clock.advance(75);
    event(TLINK_EVENT_LINE_IDLE);
    auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].tel, "8'00");
    EXPECT_EQ(r[0].duration, "00:01:15");
    EXPECT_EQ(r[1].duration, "");

    // Without Data.mdb the call goes on and nothing is finished later by mistake.
    ASSERT_EQ(std::remove((dir + "Data.mdb").c_str()), 0);
    caller("8'00");
    event(TLINK_EVENT_LINE_HOOK_OFF);
    clock.advance(5);
    event(TLINK_EVENT_LINE_IDLE);
    EXPECT_EQ(page(), (Events{"onphonecallalert 8'00", "onphonecallalert 8'00"}));
}

TEST_F(CallTest, NumberDialledOnThePhone) {
    for (const char* record : {"0", "1"}) {
        SCOPED_TRACE(record);
        settings({{"EnableRecord2", record}});
        ASSERT_TRUE(open());
        event(TLINK_EVENT_PLUG_IN);
        const size_t before = rows().size();
        key('1');
        key('2');
        key('3');
        EXPECT_EQ(calls().state(kBox).collector_count, 1);
        ASSERT_TRUE(wait_rows(before + 1));
        auto r = rows();
        EXPECT_EQ(r.back().tel, "123");
        EXPECT_EQ(r.back().type, "呼出");
        // A key after the number is complete is only passed on.
        key('4');
        clock.advance(30);
        event(TLINK_EVENT_LINE_IDLE);
        Events expected{"onmessagealert 0", "oninputpassword 1", "oninputpassword 2", "oninputpassword 3"};
        if (*record == '1') {
            expected.push_back("onmessagealert 2");
            expected.push_back("oninputpassword 4");
            expected.push_back("onmessagealert 4");
        } else {
            expected.push_back("oninputpassword 4");
        }
        EXPECT_EQ(page(), expected);
        r = rows();
        ASSERT_EQ(r.size(), before + 1);
        EXPECT_EQ(r.back().tel, "123");
        EXPECT_EQ(r.back().duration, "00:00:30");
        EXPECT_EQ(r.back().record_path.empty(), *record == '0');
    }
}

TEST_F(CallTest, BackToBackCallsGiveOneRowEach) {
    ASSERT_TRUE(open());
    settings({{"EnableRecord2", "1"}});
    key('7');
    event(TLINK_EVENT_LINE_IDLE);  // hung up while dialling: no row, ever
    std::this_thread::sleep_for(2 * kDigitTimeoutReal);
    EXPECT_TRUE(rows().empty());
    key('1');
    event(TLINK_EVENT_LINE_IDLE);
    key('4');  // the next call at once
    key('5');
    ASSERT_TRUE(wait_rows(1));
    std::this_thread::sleep_for(2 * kDigitTimeoutReal);
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].tel, "45");
    event(TLINK_EVENT_LINE_IDLE);
    EXPECT_FALSE(calls().state(kBox).recording);
    // The call after gets its own row and its own recording.
    key('6');
    ASSERT_TRUE(wait_rows(2));
    event(TLINK_EVENT_LINE_IDLE);
    r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].tel, "6");
    EXPECT_EQ(box.records.size(), 2u);
    EXPECT_EQ(box.stops, 2);
}

TEST_F(CallTest, AutodialOnlyOffHook) {
    ASSERT_TRUE(open());
    event(TLINK_EVENT_PLUG_IN);
    for (int32_t state : std::initializer_list<int32_t>{TLINK_LINE_NO_DEVICE, TLINK_LINE_RESET, TLINK_LINE_RINGING, TLINK_LINE_HANG,
                          TLINK_ERR_NOT_OPEN, TLINK_ERR_NO_DEVICE}) {
        box.line_state = state;
        Value r;
        ASSERT_TRUE(host.call("Autodial", {Value::str("800")}, &r));
    }
    EXPECT_TRUE(box.sent.empty());

    box.line_state = TLINK_LINE_HOOK_OFF;
    Value r;
    ASSERT_TRUE(host.call("Autodial", {Value::str("12345678901234567890")}, &r));  // 20: refused
    EXPECT_TRUE(box.sent.empty());
    ASSERT_TRUE(host.call("Autodial", {Value::integer(800)}, &r));
    ASSERT_EQ(box.sent.size(), 1u);
    EXPECT_EQ(box.sent[0], (std::pair<TLINK_HANDLE, std::string>{kBox, "800"}));
    ASSERT_TRUE(wait_rows(1));
    EXPECT_EQ(rows()[0].tel, "800");  // the echoed keys are not appended
    EXPECT_EQ(rows()[0].type, "呼出");
    clock.advance(12);
    event(TLINK_EVENT_LINE_IDLE);
    EXPECT_EQ(page(), (Events{"onmessagealert 0", "oninputpassword 8", "oninputpassword 0", "oninputpassword 0",
                              "onmessagealert 2", "onmessagealert 4"}));
    EXPECT_EQ(rows()[0].duration, "00:00:12");
}

TEST_F(CallTest, ObjectDestroyedDuringACall) {
    ASSERT_TRUE(open());
    event(TLINK_EVENT_PLUG_IN);
    caller("555");
    key('1');  // not collected (incoming), but a collector of an earlier design would start here
    // The library's thread is inside the callback, recording, while the page goes away.
    std::mutex gm;
    std::condition_variable gcv;
    bool inside = false, release = false;
    box.on_record = [&] {
        std::unique_lock<std::mutex> lk(gm);
        inside = true;
        gcv.notify_all();
        gcv.wait(lk, [&] { return release; });
    };
    std::thread library([&] { event(TLINK_EVENT_LINE_HOOK_OFF); });
    {
        std::unique_lock<std::mutex> lk(gm);
        ASSERT_TRUE(gcv.wait_for(lk, std::chrono::seconds(10), [&] { return inside; }));
    }
    clock.advance(42);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::lock_guard<std::mutex> lk(gm);
        release = true;
        gcv.notify_all();
    });
    const size_t events_before = host.events().size();
    ASSERT_EQ(host.destroy(), NPERR_NO_ERROR);  // waits for the callback, then closes
    library.join();
    releaser.join();
    EXPECT_EQ(box.closes, 1);
    EXPECT_EQ(qelvanto::current_api_for_test(), nullptr);
    // Events after the end reach nothing.
    event(TLINK_EVENT_LINE_IDLE);
    caller("666");
    host.pump(50);
    EXPECT_EQ(host.events().size(), events_before);
    // The page went during the call: its end finished the row and stopped the recording first.
    EXPECT_EQ(box.stopped, std::vector<TLINK_HANDLE>{kBox});
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].duration, "00:00:42");
    EXPECT_EQ(r[0].record_path, box.records.back().path);
}

TEST_F(CallTest, AnotherPageTakesTheBoxWhileAnEventStillRuns) {
    ASSERT_TRUE(open());
    event(TLINK_EVENT_PLUG_IN);
    caller("555");
    qelvanto::qelvantopluginAPI* first = qelvanto::current_api_for_test();
    // The library's thread stays inside the callback (recording) until the test lets it go,
    // or 10 s have passed.
    std::mutex gm;
    std::condition_variable gcv;
    bool inside = false, release = false, gave_up = false;
    box.on_record = [&] {
        std::unique_lock<std::mutex> lk(gm);
        inside = true;
        gcv.notify_all();
        gave_up = !gcv.wait_for(lk, std::chrono::seconds(10), [&] { return release; });
    };
    std::thread library([&] { qelvanto::OnLineBoxMessage(kBox, TLINK_EVENT_LINE_HOOK_OFF, 0, 0, 0, 0); });
    {
        std::unique_lock<std::mutex> lk(gm);
        ASSERT_TRUE(gcv.wait_for(lk, std::chrono::seconds(10), [&] { return inside; }));
    }
    ASSERT_TRUE(host.embed());
    Value r;
    ASSERT_TRUE(host.call("ClientSetting", {}, &r));  // never waits for the event
    EXPECT_NE(qelvanto::current_api_for_test(), first);
    {
        std::lock_guard<std::mutex> lk(gm);
        release = true;
        gcv.notify_all();
    }
    library.join();
    EXPECT_FALSE(gave_up);
}

TEST_F(CallTest, ObjectDestroyedWhileDialling) {
    ASSERT_TRUE(open());
    key('1');
    key('2');
    ASSERT_EQ(host.destroy(), NPERR_NO_ERROR);  // the collector ends with its object
    std::this_thread::sleep_for(2 * kDigitTimeoutReal);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(box.closes, 1);
}

// Two boxes, each with a call of its own: overlapping calls give each row its own length and
// recording, each recorded from and stopped on its own box; an outgoing call keyed on one box
// is recorded there while the other stays idle; unplugging one box leaves the other's call.
TEST_F(CallTest, CallsOnTwoBoxesRunSideBySide) {
    constexpr TLINK_HANDLE kOther = 4;
    ASSERT_TRUE(open());
    event_on(kBox, TLINK_EVENT_PLUG_IN);
    event_on(kOther, TLINK_EVENT_PLUG_IN);
    clock.set_wall(local(2024, 5, 6, 10, 15, 28));
    const std::string callA = "13800000001", callB = "13900000002";
    event_on(kBox, TLINK_EVENT_CALLER_ID, reinterpret_cast<intptr_t>(callA.c_str()));
    event_on(kBox, TLINK_EVENT_LINE_HOOK_OFF);
    clock.advance(5);
    event_on(kOther, TLINK_EVENT_CALLER_ID, reinterpret_cast<intptr_t>(callB.c_str()));
    event_on(kOther, TLINK_EVENT_LINE_HOOK_OFF);
    clock.advance(10);
    event_on(kBox, TLINK_EVENT_LINE_IDLE);  // the first call ends first
    clock.advance(20);
    event_on(kOther, TLINK_EVENT_LINE_IDLE);
    ASSERT_EQ(box.records.size(), 2u);
    EXPECT_EQ(box.records[0].handle, kBox);
    EXPECT_EQ(box.records[1].handle, kOther);
    EXPECT_NE(box.records[0].path, box.records[1].path);
    EXPECT_EQ(box.stopped, (std::vector<TLINK_HANDLE>{kBox, kOther}));
    auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].tel, callA);
    EXPECT_EQ(r[0].duration, "00:00:15");
    EXPECT_EQ(r[0].record_path, box.records[0].path);
    EXPECT_EQ(r[1].tel, callB);
    EXPECT_EQ(r[1].duration, "00:00:30");
    EXPECT_EQ(r[1].record_path, box.records[1].path);
    EXPECT_EQ(page(), (Events{"onmessagealert 0", "onmessagealert 0", "onphonecallalert " + callA, "onmessagealert 2",
                              "onphonecallalert " + callB, "onmessagealert 2", "onmessagealert 4",
                              "onmessagealert 4"}));

    // Keys on the other box (not the session's) while this one is idle.
    event_on(kOther, TLINK_EVENT_DTMF_DOWN, '7');
    event_on(kOther, TLINK_EVENT_DTMF_DOWN, '8');
    ASSERT_TRUE(wait_rows(3));
    // Its recording starts just after its row is written, on the collector's thread.
    auto recorded = [&] {
        std::lock_guard<std::mutex> lk(box.m);
        return box.records.size();
    };
    for (int i = 0; i < 3000 && recorded() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(recorded(), 3u);
    EXPECT_EQ(box.records[2].handle, kOther);
    event_on(kBox, TLINK_EVENT_LINE_IDLE);  // this box's idle ends nothing of it
    EXPECT_TRUE(calls().state(kOther).recording);
    // This box is unplugged during the other's call: that call goes on.
    event_on(kBox, TLINK_EVENT_PLUG_OUT);
    EXPECT_TRUE(calls().state(kOther).recording);
    clock.advance(9);
    event_on(kOther, TLINK_EVENT_LINE_IDLE);
    EXPECT_EQ(box.stopped.back(), kOther);
    EXPECT_EQ(box.stopped.size(), 3u);
    r = rows();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2].tel, "78");
    EXPECT_EQ(r[2].type, "呼出");
    EXPECT_EQ(r[2].duration, "00:00:09");
    EXPECT_EQ(r[2].record_path, box.records[2].path);
}

// Keys on a box that is unplugged before the number is complete: the row still comes at the
// digit time-out, with no recording, and the call ends with it.
TEST_F(CallTest, KeysThenUnplugStillGiveTheRow) {
    ASSERT_TRUE(open());
    event(TLINK_EVENT_PLUG_IN);
    key('5');
    key('6');
    event(TLINK_EVENT_PLUG_OUT);
    ASSERT_TRUE(wait_rows(1));
    for (int i = 0; i < 3000 && calls().state(kBox).note_written; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto r = rows();
    EXPECT_EQ(r[0].tel, "56");
    EXPECT_EQ(r[0].type, "呼出");
    EXPECT_EQ(r[0].duration, "");
    EXPECT_TRUE(box.records.empty());
    auto st = calls().state(kBox);
    EXPECT_FALSE(st.collecting || st.note_written || st.recording);
    // The box back: its next call is a call like any other.
    event(TLINK_EVENT_PLUG_IN);
    key('9');
    ASSERT_TRUE(wait_rows(2));
    EXPECT_EQ(rows()[1].tel, "9");
}

}  // namespace
