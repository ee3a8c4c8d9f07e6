#pragma once
// The client settings dialog (207, "客户端设置"): four tab pages over Config.ini section
// [Parameter], shown through the UI layer. The template here is the dialog's look (controls,
// texts, tab order and sizes in dialog units); the procedure is its behaviour, on the dialog's
// state only: opening fills the lists and shows the keys, OK writes back the page that is
// showing, Cancel writes nothing, and button 242 gives the visual card back.
#include <memory>
#include <string>
#include <vector>

#include "qv/dialog.hpp"

namespace qelvanto::settings {

// Tab pages, in order, and the controls that the procedure reads and writes.
enum Page { kPrinterPage = 0, kPosPage = 1, kVisualCardPage = 2, kOtherPage = 3 };
enum Control {
    // printer page
    kPrinterName = 209, kMarginLeft = 210, kPrintCount = 211, kPrintInterval = 212, kMarginTop = 214,
    kMarginRight = 215, kMarginBottom = 216, kEnablePrinter = 237, kEnablePrintVisualCard = 238,
    // POS page
    kTransVersion = 229, kComPort = 231, kPosType = 232, kAppName = 233, kTimeout = 234, kPapers = 235,
    // visual-card page
    kSerial = 241, kPrintPower = 238, kErasePower = 239, kEraseCount = 240, kCardOut = 242,
    // other page
    kVideoDevice = 236, kIdCardPort = 246,
    // the dialog's own
    kTabs = 228,
};

inline constexpr const char* kCaption = "客户端设置";
inline constexpr const char* kNoVideoDevice = "未安装视频设备";
inline constexpr const char* kCardNotConnected = "可视卡设备未连接，保存失败!";
inline constexpr const char* kNotice = "提示";

// What the dialog uses of the visual-card printer.
class VisualCardPort {
public:
    virtual ~VisualCardPort() = default;
    virtual bool connect() = 0;         // with the serial number that Config.ini names
    virtual bool set_print_mode() = 0;  // from the powers that Config.ini names
    virtual void give_back() = 0;       // card out, then disconnect
};

// Where the dialog's lists and the printer come from.
class SettingDevices {
public:
    virtual ~SettingDevices() = default;
    virtual std::vector<std::string> printers() = 0;       // names of the local and connected printers
    virtual std::vector<std::string> video_devices() = 0;  // names of the video input devices
    // The printer of the scripting object, made when it has none; null when there is none.
    virtual VisualCardPort* card_printer() = 0;
};

// The dialog's template.
qv::ui::DialogDef dialog_template();

// The first entry that begins with the text, case ignored, or -1 (a list's own search).
int find_prefix(const std::vector<std::string>& items, const std::string& text);

class ClientSettingProc final : public qv::ui::DialogProc {
public:
    ClientSettingProc(std::string config_path, SettingDevices& devices)
        : path_(std::move(config_path)), devices_(devices) {}

    void init(qv::ui::Dialog& d) override;
    void command(qv::ui::Dialog& d, int id) override;

    // Writes the page's controls to Config.ini (what OK does for the page showing).
    void save(qv::ui::Dialog& d, int page);

private:
    std::string get(const char* key, const char* def, size_t room = 99) const;
    void put(const char* key, const std::string& value);
    // Shows the stored text in a list: the first entry it begins; none, and an empty text,
    // when it begins none.
    static void show_in_list(qv::ui::Dialog& d, int id, int page, const std::string& stored);

    std::string path_;
    SettingDevices& devices_;
};

// Runs the dialog modally through the UI layer: 1 for OK, 2 for Cancel.
int run_client_setting(const std::string& config_path, SettingDevices& devices);

}  // namespace qelvanto::settings
