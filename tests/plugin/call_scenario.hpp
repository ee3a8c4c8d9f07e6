#pragma once
// Calls end to end: the page host loads the built plug-in from a program folder of its own,
// the plug-in opens harlo_tlink.so beside it, and the linebox-sim program plays the box and
// its line (caller numbers as FSK audio, keys as DTMF tones). Simulated time runs faster
// (QV_TIME_SCALE, given by the build for each test program).
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <dirent.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "fixture.hpp"
#include "pagehost/pagehost.hpp"
#include "qv/calldb.hpp"
#include "qv/clock.hpp"
#include "qv/fs.hpp"
#include "sim_process.hpp"

namespace plugintest {

using pagehost::Host;
using pagehost::Value;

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
        sim = std::make_unique<plugintest::SimProcess>(std::string(QV_BIN_DIR) + "/linebox-sim", args);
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
    // A sine tone as an 8 kHz mono WAV file for the simulator's line (sox makes it).
    std::string tone_file(int hz, int seconds) {
        const std::string path = folder.root + "/tone" + std::to_string(hz) + "-" + std::to_string(seconds) + ".wav";
        const std::string cmd = "sox -n -r 8000 -c 1 -b 16 '" + path + "' synth " + std::to_string(seconds) +
                                " sine " + std::to_string(hz) + " vol 0.5 2>/dev/null";
        return std::system(cmd.c_str()) == 0 ? path : std::string();
    }
    // The samples of a sound file as sox reads it (8 kHz mono 16-bit).
    static std::vector<int16_t> sox_samples(const std::string& path) {
        std::vector<int16_t> out;
        const std::string cmd = "sox '" + path + "' -t raw -e signed -b 16 -c 1 -r 8000 - 2>/dev/null";
        FILE* p = ::popen(cmd.c_str(), "r");
        if (!p) return out;
        int16_t b[4096];
        size_t n;
        while ((n = std::fread(b, sizeof b[0], 4096, p)) > 0) out.insert(out.end(), b, b + n);
        ::pclose(p);
        return out;
    }
    // Signal power at one frequency (Goertzel), normalised by length.
    static double power_at(const std::vector<int16_t>& s, double hz) {
        const double w = 2 * 3.14159265358979323846 * hz / 8000, c = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (int16_t x : s) {
            const double s0 = x + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double n = s.empty() ? 1.0 : double(s.size());
        return (s1 * s1 + s2 * s2 - c * s1 * s2) / (n * n);
    }
    // Selects the box in the simulator and waits until the library captures its line.
    void wait_capturing_on(int box) {
        ASSERT_EQ(sim->cmd("box " + std::to_string(box)), "ok box " + std::to_string(box));
        wait_capturing();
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

}  // namespace plugintest
