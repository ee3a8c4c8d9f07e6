// The linebox-sim program as another process: the core finds its box through the socket
// back end (QV_LINEBOX_SIM), runs the open dialogue and reads what the program is told to send.
#include <fcntl.h>
#include <cstdio>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "device_fixture.hpp"
#include "qv/ini.hpp"

extern char** environ;

using namespace lbtest;

namespace {

// linebox-sim with its stdin and stdout on pipes.
class SimProcess {
public:
    SimProcess(const std::string& folder, const std::string& firmware) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::string exe = std::string(QV_OUT_DIR) + "/linebox-sim";
        std::vector<std::string> args = {exe, folder, "--firmware", firmware};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~SimProcess() {
        if (to_ >= 0) close(to_);  // end of input ends the program
        if (pid_ > 0) {
            int st;
            for (int i = 0; i < 500 && waitpid(pid_, &st, WNOHANG) == 0; ++i) usleep(10000);
            if (waitpid(pid_, &st, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &st, 0);
            }
        }
        if (from_ >= 0) close(from_);
    }
    bool started() const { return pid_ > 0; }
    // One line of output within a real-time limit.
    std::string read_line(int ms = 5000) {
        for (;;) {
            auto nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return l;
            }
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return "<timeout>";
            char b[256];
            ssize_t n = read(from_, b, sizeof b);
            if (n <= 0) return "<eof>";
            buf_.append(b, static_cast<size_t>(n));
        }
    }
    std::string command(const std::string& c) {
        std::string l = c + "\n";
        if (write(to_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) return "<write failed>";
        return read_line();
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string buf_;
};

class FoundBox : public tlink::HidDeviceSearcher {
public:
    TestDevice* device;
    explicit FoundBox(TestDevice* d) : device(d) {}  // the default bus: QV_LINEBOX_SIM
    bool handle_found_hid_device(const std::string& path, std::unique_ptr<qv::hid::IHidConnection> conn,
                                 int index) override {
        return device->hid_open(path.c_str(), std::move(conn), index);
    }
};

}  // namespace

TEST_F(DeviceTest, LineboxSimProgramServesABoxTheCoreOpensAndReads) {
    TempDir folder;
    SimProcess sim(folder.path(), "0x30");
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(sim.read_line(), "ready " + folder.path());
    setenv("QV_LINEBOX_SIM", folder.path().c_str(), 1);
    dev_ = std::make_unique<TestDevice>();
    FoundBox search(dev_.get());
    unsetenv("QV_LINEBOX_SIM");
    search.running_ = 1;
    search.search_hid_device();
    ASSERT_TRUE(dev_->is_open());
    EXPECT_EQ(dev_->hid_index(), 0);
    EXPECT_EQ(dev_->device_path(), folder.path() + "/hid0.sock");
    EXPECT_EQ(dev_->firmware_version(), 0x30);
    EXPECT_EQ(qv::ini_get_int(ini_path(), "device", "hook_off_voltage", 0), 18);

    // 0x30, 0xF1, both thresholds, 16 EEPROM reads of two halves, then 0x90, report by report.
    std::string golden = "ok outputs " + std::to_string(golden_open(true).size());
    for (size_t i = 0; i < golden_open(true).size(); ++i) {
        golden += i ? ", " : " ";
        for (size_t k = 0; k < 8; ++k) {
            char b[4];
            std::snprintf(b, sizeof b, "%s%02x", k ? " " : "", golden_open(true)[i][k]);
            golden += b;
        }
    }
    EXPECT_EQ(sim.command("outputs"), golden);
    EXPECT_EQ(sim.command("outputs 7"), "error no box 7");
    EXPECT_EQ(sim.command("status"), "ok status box=0 plugged=1 connections=1 firmware=0x30 hang=3 hookoff=18 "
                                     "voltage_on=0 voltage=0 outputs=37 last=03 90 00 00 00 00 00 00");
    EXPECT_EQ(sim.command("line 15"), "ok line 15");
    EXPECT_EQ(sim.command("tick 2"), "ok tick 2");
    ASSERT_TRUE(eventually([&] { return dev_->got().size() == 3; }));
    EXPECT_EQ(dev_->got()[0], rep({3, 15, 1}));
    EXPECT_EQ(dev_->got()[2], rep({3, 19, 1}));
    EXPECT_EQ(sim.command("voltage 77"), "ok voltage 77");
    dev_->start_read_line_voltage();
    EXPECT_EQ(sim.command("tick 1"), "ok tick 1");
    ASSERT_TRUE(eventually([&] {
        auto g = dev_->got();
        return std::find(g.begin(), g.end(), rep({3, 77, 0x10})) != g.end();
    }));
    dev_->stop_read_line_voltage();
    EXPECT_EQ(sim.command("bogus"), "error bad command: bogus");
    EXPECT_EQ(sim.command("unplug"), "ok unplug 0");
    ASSERT_TRUE(eventually([&] { return dev_->plug_out.load() == 1 && !dev_->is_open(); }));
    EXPECT_EQ(tlink::open_box_count.load(), 0);
    EXPECT_EQ(sim.command("plug"), "ok plug 0");
    search.search_hid_device();
    EXPECT_TRUE(dev_->is_open()) << "found again after the replug";
    EXPECT_EQ(sim.command("quit"), "ok quit");
}
