// The linebox-sim program as another process: the core finds its box through the socket
// back end (QV_LINEBOX_SIM), runs the open dialogue and reads what the program is told to send.
#include <cstdio>

#include "device_fixture.hpp"
#include "proc.hpp"
#include "qv/ini.hpp"

using namespace lbtest;

namespace {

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
    Proc sim({std::string(QV_BIN_DIR) + "/linebox-sim", folder.path(), "--firmware", "0x30"});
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
