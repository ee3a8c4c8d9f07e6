// The built program, run the way the demo and an operator run it: copied into a program folder
// of its own (it finds Data.mdb and Config.ini beside its executable), offscreen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "fixture.hpp"
#include "qvtest/process.hpp"

using namespace calllog_test;

namespace {

struct Outcome {
    int code = -1;
    std::string out;
};

// Runs the program folder's Dialwise with extra environment entries; what it printed kept
// (standard error too when asked).
Outcome run_dialwise(const ProgramFolder& f, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {}, bool with_stderr = false) {
    const std::string exe = f.file("Dialwise");
    if (!qv::file_exists(exe)) {
        std::filesystem::copy_file(QV_DIALWISE, exe);
        std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    }
    std::vector<std::string> argv{exe};
    argv.insert(argv.end(), args.begin(), args.end());
    qvtest::ProcessOptions options;
    options.env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + f.root};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.merge_stderr = with_stderr;
    Outcome r;
    r.code = qvtest::run(argv, &r.out, options);
    return r;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string days_ago(int days, const char* time_of_day) {
    std::string d = qv::calldb::format_local(std::chrono::system_clock::now() - std::chrono::hours(24) * days);
    return d.substr(0, 11) + time_of_day;
}

}  // namespace

TEST(DialwiseProgram, ListsTheCallsBesideItAndPurgesAtStart) {
    ProgramFolder f;
    const std::string old_rec = f.recording("old.wav");
    const std::string new_rec = f.recording("new.wav");
    // Far from the age limit, so that the day cannot turn between writing and purging.
    const std::string old_date = days_ago(60, "12:00:00"), new_date = days_ago(2, "12:00:00");
    f.call("13512345678", "呼入", old_date, "00:01:05", old_rec);
    f.call("0755'8888", "呼出", new_date);  // never finished: NULL duration and path
    f.call("13800138000", "呼入", new_date, "00:00:09", new_rec);

    Outcome r = run_dialwise(f, {"--list"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                                "1\t呼入\t13512345678\t" + old_date + "\t00:01:05\t" + old_rec,
                                "2\t呼出\t0755'8888\t" + new_date + "\t\t",
                                "3\t呼入\t13800138000\t" + new_date + "\t00:00:09\t" + new_rec,
                            }));

    f.set("AutoDeleteDays", "1");
    f.set("Days", "30");
    r = run_dialwise(f, {"--list"});
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                                "1\t呼出\t0755'8888\t" + new_date + "\t\t",
                                "2\t呼入\t13800138000\t" + new_date + "\t00:00:09\t" + new_rec,
                            }));
    EXPECT_FALSE(qv::file_exists(old_rec));
    EXPECT_TRUE(qv::file_exists(new_rec));
    EXPECT_EQ(f.rows(), 2u);
}

TEST(DialwiseProgram, WithoutItsDatabaseListsNothingAndShowsNothing) {
    ProgramFolder f;
    ASSERT_EQ(::unlink(f.db().c_str()), 0);
    f.set("AutoDeleteDays", "1");
    const std::string script = f.root + "/boxes";
    Outcome r = run_dialwise(f, {"--list"}, {"QV_UI=script:" + script});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(qv::file_exists(script + ".log"));
    EXPECT_FALSE(qv::file_exists(f.db()));
}

TEST(DialwiseProgram, ListsWhileThePlugInWritesCalls) {
    // The plug-in's writes, from this process, through the same store; Dialwise lists from its
    // own process (and purges, which writes too) again and again meanwhile.
    ProgramFolder f;
    f.set("AutoDeleteDays", "1");
    f.set("Days", "365");
    std::atomic<bool> stop{false};
    std::atomic<int> written{0}, failed{0};
    std::thread plugin([&] {
        while (!stop) {
            const auto t0 = std::chrono::steady_clock::now();
            auto s = f.store();
            const std::string tel = "138" + std::to_string(written.load());
            auto id = s.insert(tel, "呼入", qv::calldb::format_local(std::chrono::system_clock::now()));
            if (!id || !s.update(*id, "00:00:05", "")) {
                ++failed;
                continue;
            }
            ++written;
            // Calls come one after another, not in one unbroken lock: the store's busy wait
            // is meant for a writer that lets go between calls. The pause is as long as the
            // call took, so that a slow disk on a loaded machine does not make the writer hold
            // the lock nearly all the time and starve the program's purge.
            std::this_thread::sleep_for(std::max<std::chrono::steady_clock::duration>(
                std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2)));
        }
    });
    const std::string script = f.root + "/boxes";
    size_t last = 0;
    std::vector<Outcome> runs;
    for (int i = 0; i < 8; ++i) runs.push_back(run_dialwise(f, {"--list"}, {"QV_UI=script:" + script}, true));
    stop = true;
    plugin.join();
    for (const Outcome& r : runs) {
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out.find("calldb"), std::string::npos) << r.out;  // no store error
        const size_t n = lines(r.out).size();
        EXPECT_GE(n, last);  // a later listing never has fewer calls
        last = n;
    }
    EXPECT_EQ(failed, 0);
    EXPECT_FALSE(qv::file_exists(script + ".log"));  // no box
    Outcome final_list = run_dialwise(f, {"--list"});
    auto all = lines(final_list.out);
    ASSERT_EQ(all.size(), static_cast<size_t>(written.load()));
    for (int i = 0; i < written; ++i)
        EXPECT_NE(all[static_cast<size_t>(i)].find("\t138" + std::to_string(i) + "\t"), std::string::npos) << i;
}
