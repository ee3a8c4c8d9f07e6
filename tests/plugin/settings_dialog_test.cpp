// ClientSetting through the page host, as a page calls it, with the scripted back end playing
// the user: the dialog's steps and boxes in the script's log, its writes in the program
// folder's Config.ini.
#include <gtest/gtest.h>

#include <cstdlib>

#include "device_page.hpp"
#include "fixture.hpp"
#include "pagehost/pagehost.hpp"
#include "qv/fs.hpp"
#include "qv/ini.hpp"
#include "qvtest/temp_dir.hpp"
#include "sim_process.hpp"

using pagehost::Host;
using pagehost::Value;
using plugintest::ProgramFolder;

namespace {

// Cases feed a script of dialog steps to the plug-in, call ClientSetting once and then compare
// texts: the log that the scripted back end leaves beside the script, and Config.ini.
// client_setting runs that sequence in a program folder of its own and hands both texts back in a
// Seen. The card printer case drives a DeviceRig instead, since a card has to be taken in before
// the dialog opens. QV_UI must be set before the plug-in is loaded.
struct Seen {
    std::string log, config;
};

// Loads a fresh copy of the plug-in (which reads QV_UI anew), calls ClientSetting once.
Seen client_setting(const std::string& script) {
    ProgramFolder folder;
    const std::string answers = folder.root + "/answers";
    qv::write_file_atomic(answers, script);
    ::setenv("QV_UI", ("script:" + answers).c_str(), 1);
    Seen r;
    {
        Host host;
        std::string err;
        // ASSERT_TRUE cannot stand in a function that returns a value, so a failed load is
        // recorded and the run goes on to the files.
        EXPECT_TRUE(host.load(folder.module(), &err)) << err;
        EXPECT_TRUE(host.embed("application/x-qelvantoplugin"));
        Value v;
        EXPECT_TRUE(host.call("ClientSetting", {}, &v));
        host.unload();
    }
    r.log = qv::read_file(answers + ".log").value_or("");
    // Read after the unload. "<missing>" tells an absent file from an empty one, which is how the
    // cancel case shows that nothing was written.
    r.config = qv::read_file(folder.dir + "/Config.ini").value_or("<missing>");
    return r;
}

}  // namespace

TEST(ClientSetting, APortChangedOnThePosPageIsWrittenAsTheDialogShowsIt) {
    Seen r = client_setting("tab 1\ntext 231 COM3\npress 1\n");
    EXPECT_EQ(r.log,
              "客户端设置\ttab 1\t229=Orchidpay 231=COM1 234=30 233=P602LXMIS-T 232=COMPOS 235=2\n"
              "客户端设置\ttext 231 COM3\t231=COM3\n"
              "客户端设置\tpress 1\t确定\n");
    // The port goes into both forms of the settings, the KEY:value lines and [Parameter]. The
    // other values are those that "tab 1" logged, such as 234=30 for TIMEOUT; TRANSVERSION stands
    // in the section alone.
    EXPECT_EQ(r.config,
              "APPNAME:P602LXMIS-T\r\nTIMEOUT:30\r\nCOMPORT:COM3\r\nPOSTYPE:COMPOS\r\nPAPERS:2\r\n"
              "[Parameter]\r\nTRANSVERSION=Orchidpay\r\nAPPNAME=P602LXMIS-T\r\nCOMPORT=COM3\r\n"
              "POSTYPE=COMPOS\r\nTIMEOUT=30\r\nPAPERS=2\r\n");
}

TEST(ClientSetting, OkOnTheCardPageWithoutAPrinterTellsTheUserAndCancelWritesNothing) {
    // The first ok presses 确定 in the dialog, the second answers the message box that follows.
    Seen r = client_setting("tab 2\ntext 241 11223344\nok\nok\n");
    EXPECT_EQ(r.log,
              "客户端设置\ttab 2\t241=78600273 238=0 239=0 240=1\n"
              "客户端设置\ttext 241 11223344\t241=11223344\n"
              "客户端设置\tok\t确定\n"
              "提示\t可视卡设备未连接，保存失败!\t1\n");
    // The device name is stored in spite of the message; boxes 238 to 240 leave no line.
    EXPECT_EQ(r.config, "[Parameter]\r\nVisualCardDevice=11223344\r\n");

    Seen cancelled = client_setting("tab 0\ntext 210 9\ncancel\n");
    EXPECT_EQ(cancelled.config, "<missing>");
    // Cuts out the last field of the last line, the button that closed the dialog.
    EXPECT_EQ(cancelled.log.substr(cancelled.log.rfind("\t", cancelled.log.size() - 2)), "\t取消\n");
}

TEST(ClientSetting, TheCardPageDrivesTheObjectsCardPrinter) {
    plugintest::DeviceRig page;
    plugintest::write_bytes(page.sim + "/visualcard/device", "78600273\n");
    plugintest::write_bytes(page.sim + "/visualcard/card", "1");
    const std::string answers = page.folder.root + "/answers";
    // "强制退卡" gives the card back; OK connects again and sets the print mode from the powers.
    qv::write_file_atomic(answers, "tab 2\npos 238 3\npos 239 5\npress 242\nok\n");
    ::setenv("QV_UI", ("script:" + answers).c_str(), 1);
    page.start();
    EXPECT_EQ(page.call("VisualCardIn").text(), "true");
    // VisualCardIn answers before the card wait has ended, so the log is polled before the dialog
    // opens.
    ASSERT_TRUE(page.wait_calls("visualcard", "ReWriteWaitForCard 7e01 = 0"));
    page.call("ClientSetting");
    const auto calls = page.calls("visualcard");
    // The min keeps the start inside the vector when fewer than six calls were logged; the
    // comparison then simply fails.
    const std::vector<std::string> tail(calls.end() - std::min<size_t>(calls.size(), 6), calls.end());
    // Button 242 accounts for the first two calls, OK for the other four. The new connection
    // returns 32258, which is 0x7e02, so the print mode must be set on that handle and not on the
    // old 7e01.
    EXPECT_EQ(tail, (std::vector<std::string>{"ReWriteCardOut 7e01 = 0", "ReWriteDisConnect 7e01 = 0",
                                              "ReWriteConnect 78600273 = 32258", "ReWriteStartUp = 0",
                                              "P_ReWriteClear = 0",
                                              "ReWriteSetPrintMode 7e02 0 0 0 0 print=3 erase=5 0 0 0 0 = 0"}));
    const std::string config = qv::read_file(page.folder.dir + "/Config.ini").value_or("");
    EXPECT_NE(config.find("VisualCardPrintPower=3\r\nVisualCardErasePower=5\r\n"), std::string::npos) << config;
}

TEST(ClientSetting, TheOtherPageListsTheCamerasAndOkKeepsTheOneChosen) {
    const std::string cams = qvtest::make_temp_dir("qv-cams");
    {
        // The inner block ends the simulator before its socket folder is removed.
        plugintest::SimProcess sim(QV_BIN_DIR "/camera-sim", {cams + "/sim"});
        ASSERT_TRUE(sim.ready());
        ASSERT_EQ(sim.cmd("add Front"), "ok camera 0");
        // The simulator's command needs quotes around a name with a space; the dialog script's
        // text step takes it without them.
        ASSERT_EQ(sim.cmd("add \"Back door\""), "ok camera 1");
        ::setenv("QV_CAMERA_SIM", (cams + "/sim").c_str(), 1);
        Seen r = client_setting("tab 3\ntext 236 Back door\nok\n");
        ::unsetenv("QV_CAMERA_SIM");
        EXPECT_NE(r.log.find("\ttab 3\t236=Front "), std::string::npos) << r.log;  // the first, none stored
        EXPECT_NE(r.config.find("VideoDevice=Back door\r\n"), std::string::npos) << r.config;
    }
    qvtest::remove_tree(cams);
}
