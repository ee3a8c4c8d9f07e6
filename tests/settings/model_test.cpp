// The settings dialog's procedure on its state, as a back end drives it: what opening shows,
// what OK writes for each page, and what the file holds afterwards, byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "plugin/client_setting.hpp"
#include "fakes.hpp"
#include "poslib/settings.hpp"
#include "qv/fs.hpp"
#include "qv/ini.hpp"
#include "qv/msgbox.hpp"
#include "qvtest/temp_dir.hpp"

namespace {

using namespace qelvanto::settings;
using qv::ui::Dialog;

// Answers each message box with IDOK at once, so no test waits for a person, and keeps it as
// "caption|text" for comparison.
struct Boxes : qv::ui::MessageBackend {
    std::vector<std::string> shown;
    int show(std::string_view text, std::string_view caption, unsigned) override {
        shown.push_back(std::string(caption) + "|" + std::string(text));
        return qv::ui::IDOK;
    }
};

// Drives the procedure directly, without a window. A test writes the file if it needs one, calls
// open(), changes controls, then calls ok_on() or sends a command, and compares the file's bytes.
class SettingsDialog : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_ / "Config.ini";
        // The fake printer reads this same file at the moment it is called, so its log shows what
        // had already been written by then.
        devices_.printer.config = path_;
        qv::ui::set_message_backend(&boxes_);
    }
    void TearDown() override {
        // The backend is a pointer to a member of this fixture, so it is taken back before the
        // fixture is destroyed.
        qv::ui::set_message_backend(nullptr);
    }
    // A failed write ends only this helper, not the test that called it.
    void file(const std::string& text) { ASSERT_TRUE(qv::write_file_atomic(path_, text)); }
    // The marker tells a file that was never created from one that is empty.
    std::string file() const { return qv::read_file(path_).value_or("<missing>"); }
    // Opens the dialog on its state.
    Dialog& open() {
        // Every call builds a new dialog and procedure, so a reference from an earlier open() is
        // dead after the next one.
        d_ = std::make_unique<Dialog>(dialog_template());
        proc_ = std::make_unique<ClientSettingProc>(path_, devices_);
        proc_->init(*d_);
        return *d_;
    }
    // Needs open() first. The page is set before the command because OK writes the page that is
    // showing. IDOK is expected even where a save is refused.
    void ok_on(int page) {
        d_->set_page(page);
        proc_->command(*d_, qv::ui::IDOK);
        EXPECT_EQ(d_->result(), qv::ui::IDOK);
    }

    qvtest::TempDir dir_{"qvsettings"};
    std::string path_;
    settingstest::FakeDevices devices_;
    Boxes boxes_;
    std::unique_ptr<Dialog> d_;
    std::unique_ptr<ClientSettingProc> proc_;
};

TEST_F(SettingsDialog, OpeningWithoutKeysShowsTheDefaults) {
    Dialog& d = open();
    EXPECT_EQ(d.page(), kPrinterPage);
    struct Shown {
        int page, id;
        const char* value;
    } want[] = {
        {0, kPrinterName, ""}, {0, kMarginLeft, "0"}, {0, kMarginTop, "0"}, {0, kMarginRight, "0"},
        {0, kMarginBottom, "0"}, {0, kPrintCount, "1"}, {0, kPrintInterval, "3"}, {0, kEnablePrinter, "1"},
        {0, kEnablePrintVisualCard, "0"}, {1, kTransVersion, "Orchidpay"}, {1, kAppName, "P602LXMIS-T"},
        {1, kComPort, "COM1"}, {1, kPosType, "COMPOS"}, {1, kTimeout, "30"}, {1, kPapers, "2"},
        {2, kSerial, "78600273"}, {2, kPrintPower, "0"}, {2, kErasePower, "0"}, {2, kEraseCount, "1"},
        {3, kVideoDevice, kNoVideoDevice}, {3, kIdCardPort, "1001"},
    };
    for (const Shown& s : want) EXPECT_EQ(d.value(d.find(s.id, s.page)), s.value) << s.page << "/" << s.id;
    // The lists come from the devices: the two fake printers, and with no camera a single
    // placeholder entry.
    EXPECT_EQ(d.items(kPrinterName, 0), devices_.printer_list);
    EXPECT_EQ(d.items(kVideoDevice, 3), std::vector<std::string>{kNoVideoDevice});
    EXPECT_EQ(file(), "<missing>");  // opening writes nothing
}

TEST_F(SettingsDialog, StoredTextsSelectTheFirstEntryTheyBegin) {
    // The match ignores case and takes the stored text as a beginning: "10" reaches "1001" at
    // index 4, while "1" stops at the entry "1" at index 0. A selection of -1 with empty text
    // means nothing matched.
    struct Case {
        const char* key;
        const char* stored;
        int page, id;
        const char* text;
        int selection;
    } cases[] = {
        {"COMPORT", "com1", 1, kComPort, "COM1", 0},
        {"COMPORT", "COM7", 1, kComPort, "", -1},  // typed once, matches nothing now
        {"IdCardPortName", "10", 3, kIdCardPort, "1001", 4},
        {"IdCardPortName", "1", 3, kIdCardPort, "1", 0},
        {"PrintCount", "7", 0, kPrintCount, "", -1},
        {"PrinterName", "pdf", 0, kPrinterName, "PDF", 1},
        {"PrinterName", "", 0, kPrinterName, "", -1},  // the default printer stays the default
        {"POSTYPE", "soft", 1, kPosType, "SOFTPOS", 1},
        {"TRANSVERSION", "Net", 1, kTransVersion, "Netpay", 1},
    };
    for (const Case& c : cases) {
        file(std::string("[Parameter]\r\n") + c.key + "=" + c.stored + "\r\n");
        Dialog& d = open();
        EXPECT_EQ(d.text(c.id, c.page), c.text) << c.key << "=" << c.stored;
        EXPECT_EQ(d.selection(c.id, c.page), c.selection) << c.key << "=" << c.stored;
    }
}

TEST_F(SettingsDialog, OkWritesOnlyThePageShowingInItsOrder) {
    // The POS page writes its values twice, as "KEY:value" lines at the head and as keys of the
    // section. TRANSVERSION goes only into the section. On the last page the camera placeholder is
    // stored as an empty value.
    struct Case {
        int page;
        const char* file;
    } cases[] = {
        {kPrinterPage,
         "[Parameter]\r\nPrinterName=\r\nPagemarginLeft=0\r\nPagemarginTop=0\r\nPagemarginRight=0\r\n"
         "PagemarginBottom=0\r\nEnablePrinter=1\r\nEnablePrintVisualCard=0\r\nPrintCount=1\r\nPrintInterval=3\r\n"},
        {kPosPage,
         "APPNAME:P602LXMIS-T\r\nTIMEOUT:30\r\nCOMPORT:COM1\r\nPOSTYPE:COMPOS\r\nPAPERS:2\r\n"
         "[Parameter]\r\nTRANSVERSION=Orchidpay\r\nAPPNAME=P602LXMIS-T\r\nCOMPORT=COM1\r\nPOSTYPE=COMPOS\r\n"
         "TIMEOUT=30\r\nPAPERS=2\r\n"},
        {kVisualCardPage,
         "[Parameter]\r\nVisualCardDevice=78600273\r\nVisualCardPrintPower=0\r\nVisualCardErasePower=0\r\n"
         "VisualCardEraseCount=1\r\n"},
        {kOtherPage, "[Parameter]\r\nVideoDevice=\r\nIdCardPortName=1001\r\n"},
    };
    for (const Case& c : cases) {
        // Each page starts without a file, since keys already present would keep their places and
        // hide the order of writing.
        std::filesystem::remove(path_);
        open();
        ok_on(c.page);
        EXPECT_EQ(file(), c.file) << "page " << c.page;
    }
}

TEST_F(SettingsDialog, AMarginChangedOnTheFirstPageIsNotWrittenByOkOnThePosPage) {
    // COMPORT is already here and must change in place; the POS keys that are absent are appended
    // to the section in writing order.
    const std::string before =
        "; counter 3\r\n[Parameter]\r\nEnableRecord=1\r\nPagemarginLeft=5\r\nCOMPORT=COM1\r\nRecordsDirectory=.\\Records\r\n";
    file(before);
    Dialog& d = open();
    d.set_text(kMarginLeft, "12", kPrinterPage);
    d.set_text(kComPort, "COM3", kPosPage);
    ok_on(kPosPage);
    // The block goes in after the comment that heads the file; the rest stays as it was but
    // for the POS keys.
    EXPECT_EQ(file(),
              "; counter 3\r\nAPPNAME:P602LXMIS-T\r\nTIMEOUT:30\r\nCOMPORT:COM3\r\nPOSTYPE:COMPOS\r\nPAPERS:2\r\n"
              "[Parameter]\r\nEnableRecord=1\r\nPagemarginLeft=5\r\nCOMPORT=COM3\r\n"
              "RecordsDirectory=.\\Records\r\nTRANSVERSION=Orchidpay\r\nAPPNAME=P602LXMIS-T\r\nPOSTYPE=COMPOS\r\n"
              "TIMEOUT=30\r\nPAPERS=2\r\n");
}

TEST_F(SettingsDialog, ThePosLinesReplaceTheirBlockAndTheLibraryReadsThem) {
    // The old block is longer than the new one and holds other values, so a leftover piece or a
    // value taken from it would show.
    file("APPNAME:OLD-NAME-THAT-IS-LONGER\r\nTIMEOUT:99\r\nCOMPORT:COM9\r\nPOSTYPE:SOFTPOS\r\nPAPERS:5\r\n"
         "[Parameter]\r\nEnableRecord=0\r\nDays=45\r\n");
    for (const char* port : {"COM2", "COM4"}) {  // a second save replaces the first one's block
        Dialog& d = open();
        d.set_text(kComPort, port, kPosPage);
        d.set_text(kTimeout, "60", kPosPage);
        d.set_text(kAppName, "收银台", kPosPage);
        ok_on(kPosPage);
    }
    const std::string text = file();
    // rfind with position 0 asks whether the text begins this way. Running on to [Parameter]
    // proves that nothing of the old block remains in between.
    EXPECT_EQ(text.rfind("APPNAME:收银台\r\nTIMEOUT:60\r\nCOMPORT:COM4\r\nPOSTYPE:COMPOS\r\nPAPERS:2\r\n[Parameter]\r\n", 0), 0u)
        << text;
    EXPECT_EQ(text.find("COM2"), std::string::npos);
    // The defaults given here differ from the stored values, so a lost key fails the check:
    // EnableRecord would read 1 instead of 0, Days 0 instead of 45.
    EXPECT_EQ(qv::ini_get_int(path_, "Parameter", "EnableRecord", 1), 0);
    EXPECT_EQ(qv::ini_get_int(path_, "Parameter", "Days", 0), 45);
    pos::Settings s;
    ASSERT_EQ(pos::read_parameters(path_, s), 0);
    EXPECT_EQ(s.appname, "收银台");
    EXPECT_EQ(s.timeout, 60);
    EXPECT_EQ(s.comport, "COM4");
    EXPECT_EQ(s.postype, "COMPOS");  // the dialog shows the [Parameter] keys, not the old block
    EXPECT_EQ(s.papers, 2);
}

TEST_F(SettingsDialog, AFileThatBeginsWithItsSectionKeepsEveryKey) {
    // There is no block to replace here, and the keys belong to other pages or to another section.
    const std::string before = "[Parameter]\r\nEnableRecord=1\r\nSeconds=10\r\nVideoDevice=cam\r\n[Other]\r\nx=1\r\n";
    file(before);
    open();
    ok_on(kPosPage);
    const std::string text = file();
    for (const char* line : {"EnableRecord=1\r\n", "Seconds=10\r\n", "VideoDevice=cam\r\n", "[Other]\r\nx=1\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_EQ(text.rfind("APPNAME:P602LXMIS-T\r\n", 0), 0u);
}

TEST_F(SettingsDialog, AValueTheWriterRefusesLeavesTheBlockAsItWas) {
    const std::string before = "APPNAME:A\r\nTIMEOUT:1\r\nCOMPORT:COM1\r\nPOSTYPE:COMPOS\r\nPAPERS:1\r\n[Parameter]\r\n";
    file(before);
    Dialog& d = open();
    // A line break inside a value would split its line in the block. The dialog shows the default
    // timeout of 30, so TIMEOUT:1 below proves that the whole block was left alone, not just the
    // name.
    d.set_text(kAppName, "two\nlines", kPosPage);
    ok_on(kPosPage);
    EXPECT_EQ(file().rfind("APPNAME:A\r\nTIMEOUT:1\r\n", 0), 0u);
}

TEST_F(SettingsDialog, TheCardPageConnectsBeforeWritingThePowers) {
    for (bool plugged : {false, true}) {
        file("[Parameter]\r\n");
        devices_.printer.plugged = plugged;
        // Cleared before opening, so the exact lists compared below also show that opening the
        // dialog asks nothing of the printer.
        devices_.printer.calls.clear();
        boxes_.shown.clear();
        Dialog& d = open();
        d.set_text(kSerial, "11223344", kVisualCardPage);
        d.set_pos(kPrintPower, 5, kVisualCardPage);
        d.set_pos(kErasePower, 7, kVisualCardPage);
        d.set_pos(kEraseCount, 2, kVisualCardPage);
        ok_on(kVisualCardPage);
        // The serial number is stored before the connection is tried, because connecting reads it
        // from the file. A failed connection therefore leaves the new serial but none of the
        // powers.
        if (!plugged) {
            EXPECT_EQ(boxes_.shown, std::vector<std::string>{"提示|可视卡设备未连接，保存失败!"});
            EXPECT_EQ(file(), "[Parameter]\r\nVisualCardDevice=11223344\r\n");
            EXPECT_EQ(devices_.printer.calls, std::vector<std::string>{"connect 11223344"});
        } else {
            EXPECT_TRUE(boxes_.shown.empty());
            EXPECT_EQ(file(),
                      "[Parameter]\r\nVisualCardDevice=11223344\r\nVisualCardPrintPower=5\r\n"
                      "VisualCardErasePower=7\r\nVisualCardEraseCount=2\r\n");
            // "5 7" is read from the file during the call, so both powers were written before the
            // print mode was set.
            EXPECT_EQ(devices_.printer.calls, (std::vector<std::string>{"connect 11223344", "print mode 5 7"}));
        }
    }
}

TEST_F(SettingsDialog, TheOtherPageStoresTheCameraOrNothing) {
    // With no camera the placeholder must not reach the file. "integ" selects the second camera,
    // and OK stores its full name.
    struct Case {
        std::vector<std::string> cameras;
        const char* stored;
        const char* written;
    } cases[] = {
        {{}, "", ""},
        {{"USB Camera", "Integrated Webcam"}, "integ", "Integrated Webcam"},
    };
    for (const Case& c : cases) {
        devices_.cameras = c.cameras;
        file(std::string("[Parameter]\r\nVideoDevice=") + c.stored + "\r\n");
        open();
        ok_on(kOtherPage);
        // "?" would mean that the key is missing, which differs from a key stored empty.
        EXPECT_EQ(qv::ini_get_string(path_, "Parameter", "VideoDevice", "?"), c.written);
    }
}

TEST_F(SettingsDialog, CardOutGivesTheCardBackAndCancelWritesNothing) {
    const std::string before = "[Parameter]\r\nPagemarginLeft=5\r\n";
    file(before);
    Dialog& d = open();
    d.set_text(kMarginLeft, "9", kPrinterPage);
    d.set_page(kVisualCardPage);
    // This button acts at once and leaves the dialog open; the log shows that it doesn't connect
    // first.
    proc_->command(d, kCardOut);
    EXPECT_EQ(devices_.printer.calls, std::vector<std::string>{"give back"});
    EXPECT_FALSE(d.ended());
    // The margin was changed to 9 above, so an unchanged file shows that Cancel drops pending
    // edits.
    proc_->command(d, qv::ui::IDCANCEL);
    EXPECT_EQ(d.result(), qv::ui::IDCANCEL);
    EXPECT_EQ(file(), before);
}

}  // namespace
