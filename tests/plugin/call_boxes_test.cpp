// Calls end to end on two line boxes, through pages that go mid-call, full disks and a page
// host that is killed: the built plug-in, harlo_tlink.so and harlo_tkit.so beside it, and
// linebox-sim playing the boxes and their lines, five times faster than real time. Each box's
// line carries a tone of its own, so that a recording shows which box it was taken from.
#include "call_scenario.hpp"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fstream>

#include "qvtest/process.hpp"

using pagehost::Value;
using plugintest::CallScenario;

namespace {

// Mounts made here (a small tmpfs standing for a full disk) stay this program's own. Done
// before any thread exists, as the kernel requires.
const bool g_private_mounts = [] {
    ::signal(SIGXFSZ, SIG_IGN);  // inherited by the page host: a size limit fails its writes
    if (::unshare(CLONE_NEWNS) != 0) return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

constexpr int kTone0 = 500, kTone1 = 1300;  // the line of box 0, of box 1

class CallBoxes : public CallScenario {
protected:
    void start_two_boxes() {
        start_sim({"--boxes", "2"});
        sim_do({"box 1", "audio", "box 0"});
        open_page();
        ASSERT_EQ(next("onmessagealert"), "0");
        ASSERT_EQ(next("onmessagealert"), "0");
        wait_capturing_on(0);
        wait_capturing_on(1);
    }
    void on_box(int box, std::initializer_list<std::string> commands) {
        ASSERT_EQ(sim->cmd("box " + std::to_string(box)), "ok box " + std::to_string(box));
        for (const auto& c : commands) ASSERT_EQ(sim->cmd(c).rfind("ok", 0), 0u) << c;
    }
    // A caller number on the box, announced to the page.
    void incoming(int box, const std::string& number) {
        on_box(box, {"cid 05061015 " + number + " CALLER", "atick 30", "line 15", "atick 5"});
        EXPECT_EQ(next("onphonecallalert"), number);
    }
    // Until the session's box (the one plugged in last) is off hook as the library sees it.
    void wait_off_hook() {
        Value v;
        for (auto end = in_seconds(30); before(end) && (host.get("GetLineState", &v), v.i != 3);) host.pump(10);
        ASSERT_EQ(v.i, 3);
    }
    // The tone of a recording: the power at each box's tone.
    void expect_tone(const std::string& path, int hz, int other) {
        auto s = sox_samples(path);
        ASSERT_GT(s.size(), 8000u) << path;
        EXPECT_GT(power_at(s, hz), 100 * power_at(s, other)) << path;
    }
    static std::string stem(const std::string& path) {
        auto dot = path.rfind(".wav");
        auto dash = path.rfind('-');
        return path.substr(0, dash != std::string::npos && dash > path.rfind('/') ? dash : dot);
    }
};

// Overlapping incoming calls on boxes 0 and 1, answered together: two rows, each with its own
// length and a recording of its own box's line, in files of their own (two started in one
// second get "-1"). An empty RecordsDirectory records beside the module.
TEST_F(CallBoxes, OverlappingIncomingCallsOnTwoBoxes) {
    settings({{"RecordsDirectory", ""}});
    start_two_boxes();
    const std::string tone0 = tone_file(kTone0, 4), tone1 = tone_file(kTone1, 4);
    ASSERT_FALSE(tone0.empty() || tone1.empty());
    incoming(0, "13800000001");
    incoming(1, "13900000002");
    on_box(0, {"line 22"});
    on_box(1, {"line 22"});
    on_box(0, {"atick 3"});
    on_box(1, {"atick 3"});
    EXPECT_EQ(next("onmessagealert"), "2");
    EXPECT_EQ(next("onmessagealert"), "2");
    on_box(0, {"wav " + tone0});
    on_box(1, {"wav " + tone1});
    for (int i = 0; i < 3; ++i) {
        on_box(0, {"atick 10"});
        on_box(1, {"atick 10"});
    }
    on_box(0, {"line 8", "atick 3"});
    EXPECT_EQ(next("onmessagealert"), "4");
    on_box(1, {"atick 5", "line 8", "atick 3"});
    EXPECT_EQ(next("onmessagealert"), "4");

    auto r = finished_rows(2);
    ASSERT_EQ(r.size(), 2u);
    ASSERT_FALSE(r[1].duration.empty());
    EXPECT_EQ(r[0].tel, "13800000001");
    EXPECT_EQ(r[1].tel, "13900000002");
    for (const auto& row : r) {
        ASSERT_EQ(row.record_path.rfind(folder.dir + "/Records/", 0), 0u) << row.record_path;
        EXPECT_FALSE(row.duration.empty());
    }
    ASSERT_NE(r[0].record_path, r[1].record_path);
    if (stem(r[0].record_path) == stem(r[1].record_path)) {
        // Answered in the same second: one plain name, the other with its suffix.
        const std::string plain = stem(r[0].record_path) + ".wav";
        EXPECT_TRUE(r[0].record_path == plain || r[1].record_path == plain);
        EXPECT_TRUE(r[0].record_path == stem(plain) + "-1.wav" || r[1].record_path == stem(plain) + "-1.wav");
    }
    expect_tone(r[0].record_path, kTone0, kTone1);
    expect_tone(r[1].record_path, kTone1, kTone0);
    EXPECT_EQ(wav_files(folder.dir + "/Records"), 2u);
}

// A number keyed on box 0 while box 1 is idle is recorded from box 0 and closed at box 0's
// idle; box 1 unplugged meanwhile changes nothing of it. Then keys on box 1 and its unplugging
// before the number is complete: the row still comes.
TEST_F(CallBoxes, OutgoingCallOnOneBoxWhileTheOtherIdlesAndGoes) {
    start_two_boxes();
    const std::string tone0 = tone_file(kTone0, 4), tone1 = tone_file(kTone1, 1);
    ASSERT_FALSE(tone0.empty() || tone1.empty());
    // Box 0 plugged in last: the session's box, whose line state the page reads.
    sim_do({"unplug 0"});
    EXPECT_EQ(next("onmessagealert"), "1");
    sim_do({"plug 0"});
    EXPECT_EQ(next("onmessagealert"), "0");
    wait_capturing_on(0);

    on_box(1, {"wav " + tone1});  // the idle line of box 1 carries its tone
    on_box(0, {"line 22", "atick 3"});
    wait_off_hook();
    on_box(0, {"dtmf 123", "atick 10"});
    for (const char* k : {"1", "2", "3"}) EXPECT_EQ(next("oninputpassword"), k);
    ASSERT_TRUE(wait_rows(1));
    EXPECT_EQ(next("onmessagealert"), "2");
    on_box(0, {"wav " + tone0, "atick 15"});
    on_box(1, {"atick 10"});
    sim_do({"unplug 1"});
    EXPECT_EQ(next("onmessagealert"), "1");
    on_box(0, {"atick 15", "line 8", "atick 3"});
    EXPECT_EQ(next("onmessagealert"), "4");
    auto r = finished_rows(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].tel, "123");
    EXPECT_EQ(r[0].type, "呼出");
    ASSERT_FALSE(r[0].record_path.empty());
    expect_tone(r[0].record_path, kTone0, kTone1);
    EXPECT_GT(sox_seconds(r[0].record_path), 2.5);

    // Box 1 back, now the session's box: keys, and the box goes before the number is complete.
    sim_do({"plug 1"});
    EXPECT_EQ(next("onmessagealert"), "0");
    wait_capturing_on(1);
    on_box(1, {"line 22", "atick 3"});
    wait_off_hook();
    on_box(1, {"dtmf 45", "atick 10"});
    for (const char* k : {"4", "5"}) EXPECT_EQ(next("oninputpassword"), k);
    sim_do({"unplug 1"});
    EXPECT_EQ(next("onmessagealert"), "1");
    ASSERT_TRUE(wait_rows(2));
    r = rows();
    EXPECT_EQ(r[1].tel, "45");
    EXPECT_EQ(r[1].type, "呼出");
    EXPECT_EQ(r[1].duration, "");
    host.pump(200);
    for (const auto& e : host.events())
        EXPECT_FALSE(e.event == "onmessagealert" && !e.args.empty() && e.args[0].s == "3") << "a recording was tried";
    EXPECT_EQ(wav_files(folder.dir + "/Records"), 1u);
}

// The page host as a program of its own, driven one command a line: OpenTLink, and the page
// events it prints as they come.
class PageProcess {
public:
    explicit PageProcess(const std::string& folder) : p_({QV_BIN_DIR "/pagehost", folder, "-"}) {
        for (const char* e : {"onmessagealert", "onphonecallalert"}) p_.send(std::string("listen ") + e);
        p_.send("call OpenTLink");
        opened_ = read_until("OpenTLink() = ").find("true") != std::string::npos;
    }
    bool opened() const { return opened_; }
    pid_t pid() const { return p_.pid(); }
    // Ends the page host at once, as a crash would.
    void kill_now() {
        ::kill(p_.pid(), SIGKILL);
        p_.finish();
    }
    // The text of the next event of that name ("<none>" when none came).
    std::string next(const std::string& event) {
        for (int round = 0; round < 2; ++round) {
            for (auto it = events_.begin(); it != events_.end(); ++it) {
                if (it->first == event) {
                    std::string text = it->second;
                    events_.erase(it);
                    return text;
                }
            }
            if (round == 0) {
                p_.send("wait " + event + " 60000");
                p_.send("get GetVersion");  // printed once the wait is over
                read_until("GetVersion = ");
            }
        }
        return "<none>";
    }

private:
    std::string read_until(const std::string& prefix) {
        for (;;) {
            std::string l = p_.read_line(std::chrono::seconds(60)).value_or("");
            if (l.empty() || l.rfind(prefix, 0) == 0) return l;
            // event NAME("TEXT")
            if (l.rfind("event ", 0) == 0) {
                auto open = l.find('(');
                auto q1 = l.find('"', open), q2 = l.rfind('"');
                events_.emplace_back(l.substr(6, open - 6),
                                     q1 != std::string::npos && q2 > q1 ? l.substr(q1 + 1, q2 - q1 - 1) : "");
            }
        }
    }
    qvtest::Process p_;
    bool opened_ = false;
    std::vector<std::pair<std::string, std::string>> events_;
};

// A browser killed during a recorded call leaves a file that a player reads up to about its
// last second: the header was kept up to date while it grew.
TEST_F(CallBoxes, PageHostKilledMidCall) {
    start_sim();
    PageProcess page(folder.dir);
    ASSERT_TRUE(page.opened());
    ASSERT_EQ(page.next("onmessagealert"), "0");
    wait_capturing();
    const std::string tone0 = tone_file(kTone0, 4);
    sim_do({"cid 05061015 13800138000 ZHANG", "atick 30", "line 15", "atick 5"});
    ASSERT_EQ(page.next("onphonecallalert"), "13800138000");
    sim_do({"line 22", "atick 3"});
    ASSERT_EQ(page.next("onmessagealert"), "2");
    sim_do({("wav " + tone0).c_str(), "atick 35"});
    page.kill_now();

    std::string cmd = "find '" + folder.dir + "/Records' -name '*.wav'";
    std::string file;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char b[512] = {};
        if (std::fgets(b, sizeof b, p)) file = b;
        ::pclose(p);
    }
    while (!file.empty() && file.back() == '\n') file.pop_back();
    ASSERT_FALSE(file.empty());
    const double seconds = sox_seconds(file);
    EXPECT_GE(seconds, 2.0);  // 3.5 s were taken; the header is at most a second behind
    EXPECT_LE(seconds, 3.6);
    expect_tone(file, kTone0, kTone1);
}

// What a disk that fills does to a call. A small tmpfs stands for the disk where this program
// may mount one; otherwise a file-size limit on the page host's process does.
class DiskLimit {
public:
    DiskLimit(const std::string& records, pid_t page) : records_(records), page_(page) {
        qv::make_dirs(records_);
        if (g_private_mounts && ::mount("tmpfs", records_.c_str(), "tmpfs", 0, "size=64k") == 0) tmpfs_ = true;
        ::getrlimit(RLIMIT_FSIZE, &normal_);
    }
    ~DiskLimit() {
        if (tmpfs_) ::umount2(records_.c_str(), MNT_DETACH);
    }
    bool tmpfs() const { return tmpfs_; }
    // The recordings' disk takes at most `bytes` more (0: it is full).
    void leave(size_t bytes) {
        if (!tmpfs_) {
            rlimit lim = normal_;
            lim.rlim_cur = bytes;
            ::prlimit(page_, RLIMIT_FSIZE, &lim, nullptr);
            return;
        }
        const std::string filler = records_ + "/filler";
        std::remove(filler.c_str());
        struct statvfs v{};
        ::statvfs(records_.c_str(), &v);
        const size_t free_bytes = static_cast<size_t>(v.f_bavail) * v.f_frsize;
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, '\0');
        for (size_t written = 0; written + bytes < free_bytes && out; written += block.size()) out << block;
        out.flush();
    }
    // The process writes as before (the tmpfs only ever held the recordings).
    void release() {
        if (!tmpfs_) ::prlimit(page_, RLIMIT_FSIZE, &normal_, nullptr);
    }

private:
    std::string records_;
    pid_t page_;
    bool tmpfs_ = false;
    rlimit normal_{};
};

// A disk full when the recording starts: "3", the row keeps the call's length and names no
// file, and no empty file is left. A disk that fills during the call: "5" at its end; the
// file, cut short, is kept with its header finished and named in the row.
TEST_F(CallBoxes, FullDiskAtTheStartAndMidCall) {
    start_sim();
    PageProcess page(folder.dir);
    ASSERT_TRUE(page.opened());
    ASSERT_EQ(page.next("onmessagealert"), "0");
    wait_capturing();
    const std::string records = folder.dir + "/Records";
    DiskLimit disk(records, page.pid());
    std::printf("full disk by %s\n", disk.tmpfs() ? "a small tmpfs" : "a file-size limit");
    const std::string tone0 = tone_file(kTone0, 6);

    sim_do({"cid 05061015 13800138000 ZHANG", "atick 30", "line 15", "atick 5"});
    ASSERT_EQ(page.next("onphonecallalert"), "13800138000");
    ASSERT_TRUE(wait_rows(1));  // the row is written before the disk fills
    disk.leave(0);
    sim_do({"line 22", "atick 3"});
    EXPECT_EQ(page.next("onmessagealert"), "3");
    disk.release();
    sim_do({"silence 1000", "atick 10", "line 8", "atick 3"});
    EXPECT_EQ(page.next("onmessagealert"), "4");
    auto r = finished_rows(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].duration.empty());
    EXPECT_EQ(r[0].record_path, "");
    EXPECT_EQ(wav_files(records), 0u);

    sim_do({"cid 05061016 13900139000 LI", "atick 30", "line 15", "atick 5"});
    ASSERT_EQ(page.next("onphonecallalert"), "13900139000");
    ASSERT_TRUE(wait_rows(2));
    disk.leave(24 * 1024);  // about three seconds of the call
    sim_do({"line 22", "atick 3"});
    EXPECT_EQ(page.next("onmessagealert"), "2");
    sim_do({("wav " + tone0).c_str(), "atick 60", "line 8", "atick 3"});
    EXPECT_EQ(page.next("onmessagealert"), "5");
    disk.release();
    r = finished_rows(2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_FALSE(r[1].duration.empty());
    ASSERT_FALSE(r[1].record_path.empty());
    const double seconds = sox_seconds(r[1].record_path);
    EXPECT_GT(seconds, 1.5);
    EXPECT_LT(seconds, 4.0);
    expect_tone(r[1].record_path, kTone0, kTone1);
}

}  // namespace
