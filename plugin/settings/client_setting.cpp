#include "plugin/client_setting.hpp"

#include <cstdio>

#include "qv/ini.hpp"
#include "qv/msgbox.hpp"
#include "qv/text.hpp"

namespace qelvanto::settings {

using qv::ui::ControlDef;
using qv::ui::Dialog;
using qv::ui::Kind;

namespace {

constexpr const char* kSection = "Parameter";

std::vector<std::string> numbers(int from, int to) {
    std::vector<std::string> v;
    for (int i = from; i <= to; ++i) v.push_back(std::to_string(i));
    return v;
}

// At most `room` UTF-16 code units, as a read into a buffer of room + 1 characters keeps.
std::string cut_units(const std::string& text, size_t room) {
    std::u16string wide = qv::utf8_to_utf16(text);
    if (wide.size() <= room) return text;
    wide.resize(room);
    // Half a surrogate pair would not survive the conversion back.
    if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF) wide.pop_back();
    return qv::utf16_to_utf8(wide);
}

}  // namespace

qv::ui::DialogDef dialog_template() {
    qv::ui::DialogDef def;
    def.caption = kCaption;
    def.width = 249;
    def.height = 151;
    def.pages = {"打印机", "银联POS", "可视卡", "其他"};
    const int P0 = kPrinterPage, P1 = kPosPage, P2 = kVisualCardPage, P3 = kOtherPage;
    def.controls = {
        {Kind::Tabs, kTabs, "", {7, 7, 235, 117}},
        // 206: the receipt printer
        {Kind::Group, 223, "打印机", {5, 3, 221, 28}, P0},
        {Kind::Static, 222, "名称(N):", {12, 15, 34, 8}, P0},
        {Kind::DropList, kPrinterName, "", {48, 13, 170, 12}, P0},
        {Kind::Group, 224, "页边距", {5, 34, 110, 46}, P0},
        {Kind::Static, 221, "左(L):", {12, 48, 24, 8}, P0},
        {Kind::Edit, kMarginLeft, "", {36, 46, 24, 12}, P0},
        {Kind::Static, 226, "上(T):", {64, 48, 24, 8}, P0},
        {Kind::Edit, kMarginTop, "", {88, 46, 24, 12}, P0},
        {Kind::Static, 227, "右(R):", {12, 64, 24, 8}, P0},
        {Kind::Edit, kMarginRight, "", {36, 62, 24, 12}, P0},
        {Kind::Static, 228, "下(B):", {64, 64, 24, 8}, P0},
        {Kind::Edit, kMarginBottom, "", {88, 62, 24, 12}, P0},
        {Kind::Group, -1, "其他", {120, 34, 106, 46}, P0},
        {Kind::Static, 229, "打印份数:", {127, 48, 38, 8}, P0},
        {Kind::DropList, kPrintCount, "", {167, 46, 40, 12}, P0},
        {Kind::Static, 230, "打印间隔:", {127, 64, 38, 8}, P0},
        {Kind::Edit, kPrintInterval, "", {167, 62, 40, 12}, P0},
        {Kind::Static, 231, "秒", {210, 64, 12, 8}, P0},
        {Kind::Check, kEnablePrinter, "是否打印小票", {12, 85, 90, 10}, P0},
        {Kind::Check, kEnablePrintVisualCard, "是否打印可视卡", {110, 85, 90, 10}, P0},
        // 208: the bank POS
        {Kind::Group, 223, "POS版本", {5, 3, 221, 28}, P1},
        {Kind::Static, 222, "名称(N):", {12, 15, 34, 8}, P1},
        {Kind::DropCombo, kTransVersion, "", {48, 13, 170, 12}, P1},
        {Kind::Group, 224, "通讯参数", {5, 34, 221, 62}, P1},
        {Kind::Static, 221, "连接串口:", {12, 48, 38, 8}, P1},
        {Kind::DropCombo, kComPort, "", {52, 46, 60, 12}, P1},
        {Kind::Static, 226, "超时时间:", {120, 48, 38, 8}, P1},
        {Kind::Edit, kTimeout, "", {160, 46, 58, 12}, P1},
        {Kind::Static, 227, "POS名称:", {12, 64, 38, 8}, P1},
        {Kind::Edit, kAppName, "", {52, 62, 60, 12}, P1},
        {Kind::Static, 228, "MIS类型:", {120, 64, 38, 8}, P1},
        {Kind::DropList, kPosType, "", {160, 62, 58, 12}, P1},
        {Kind::Static, 230, "打印联数:", {12, 80, 38, 8}, P1},
        {Kind::DropList, kPapers, "", {52, 78, 60, 12}, P1},
        // 210: the visual-card printer
        {Kind::Static, -1, "序  列  号:", {12, 10, 40, 8}, P2},
        {Kind::Edit, kSerial, "", {56, 8, 100, 12}, P2},
        {Kind::Static, -1, "打印力度:", {12, 31, 40, 8}, P2},
        {Kind::Trackbar, kPrintPower, "", {56, 27, 120, 16}, P2},
        {Kind::Static, -1, "擦除力度:", {12, 51, 40, 8}, P2},
        {Kind::Trackbar, kErasePower, "", {56, 47, 120, 16}, P2},
        {Kind::Static, -1, "擦除次数:", {12, 71, 40, 8}, P2},
        {Kind::Trackbar, kEraseCount, "", {56, 67, 120, 16}, P2},
        {Kind::Button, kCardOut, "强制退卡", {170, 84, 50, 14}, P2},
        // 209: the other devices
        {Kind::Group, 223, "手机会员卡", {5, 3, 221, 30}, P3},
        {Kind::Static, 222, "读卡设备:", {12, 16, 38, 8}, P3},
        {Kind::DropList, kVideoDevice, "", {52, 14, 166, 12}, P3},
        {Kind::Group, 225, "二代身份证识别", {5, 40, 221, 30}, P3},
        {Kind::Static, 224, "设备端口:", {12, 53, 38, 8}, P3},
        {Kind::DropCombo, kIdCardPort, "", {52, 51, 80, 12}, P3},
        // the dialog's buttons
        {Kind::DefButton, qv::ui::IDOK, "确定", {133, 130, 50, 14}},
        {Kind::Button, qv::ui::IDCANCEL, "取消", {192, 130, 50, 14}},
    };
    return def;
}

int find_prefix(const std::vector<std::string>& items, const std::string& text) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].size() >= text.size() && qv::iequals(std::string_view(items[i]).substr(0, text.size()), text))
            return static_cast<int>(i);
    return -1;
}

std::string ClientSettingProc::get(const char* key, const char* def, size_t room) const {
    return cut_units(qv::ini_get_string(path_, kSection, key, def), room);
}

void ClientSettingProc::put(const char* key, const std::string& value) {
    std::string error;
    if (!qv::ini_set_string(path_, kSection, key, value, &error))
        std::fprintf(stderr, "settings: %s not written: %s\n", key, error.c_str());
}

void ClientSettingProc::show_in_list(Dialog& d, int id, int page, const std::string& stored) {
    d.select(id, find_prefix(d.items(id, page), stored), page);
}

void ClientSettingProc::init(Dialog& d) {
    const int P0 = kPrinterPage, P1 = kPosPage, P2 = kVisualCardPage, P3 = kOtherPage;
    d.set_page(P0);

    d.set_items(kPrinterName, devices_.printers(), P0);
    d.set_items(kPrintCount, numbers(1, 5), P0);
    // An empty PrinterName stands for the system's default printer: it selects nothing, so
    // that OK keeps it empty rather than naming the first printer.
    const std::string printer = get("PrinterName", "", 254);
    if (!printer.empty()) show_in_list(d, kPrinterName, P0, printer);
    d.set_text(kMarginLeft, get("PagemarginLeft", "0"), P0);
    d.set_text(kMarginTop, get("PagemarginTop", "0"), P0);
    d.set_text(kMarginRight, get("PagemarginRight", "0"), P0);
    d.set_text(kMarginBottom, get("PagemarginBottom", "0"), P0);
    show_in_list(d, kPrintCount, P0, get("PrintCount", "1"));
    d.set_text(kPrintInterval, get("PrintInterval", "3"), P0);
    d.set_checked(kEnablePrinter, qv::ini_get_int(path_, kSection, "EnablePrinter", 1) != 0, P0);
    d.set_checked(kEnablePrintVisualCard, qv::ini_get_int(path_, kSection, "EnablePrintVisualCard", 0) != 0, P0);

    d.set_items(kTransVersion, {"Orchidpay", "Netpay"}, P1);
    d.set_items(kComPort, {"COM1", "COM2", "COM3", "COM4", "COM5"}, P1);
    d.set_items(kPosType, {"COMPOS", "SOFTPOS"}, P1);
    d.set_items(kPapers, numbers(1, 5), P1);
    show_in_list(d, kTransVersion, P1, get("TRANSVERSION", "Orchidpay"));
    d.set_text(kAppName, get("APPNAME", "P602LXMIS-T"), P1);
    show_in_list(d, kComPort, P1, get("COMPORT", "COM1"));
    show_in_list(d, kPosType, P1, get("POSTYPE", "COMPOS"));
    d.set_text(kTimeout, get("TIMEOUT", "30"), P1);
    show_in_list(d, kPapers, P1, get("PAPERS", "2"));

    d.set_text(kSerial, get("VisualCardDevice", "78600273"), P2);
    d.set_range(kPrintPower, 0, 8, P2);
    d.set_range(kErasePower, 0, 8, P2);
    d.set_range(kEraseCount, 0, 3, P2);
    d.set_pos(kPrintPower, qv::ini_get_int(path_, kSection, "VisualCardPrintPower", 0), P2);
    d.set_pos(kErasePower, qv::ini_get_int(path_, kSection, "VisualCardErasePower", 0), P2);
    d.set_pos(kEraseCount, qv::ini_get_int(path_, kSection, "VisualCardEraseCount", 1), P2);

    const std::string video = get("VideoDevice", "");
    const std::string port = get("IdCardPortName", "1001");
    d.set_items(kIdCardPort, {"1", "2", "3", "4", "1001", "1002", "1003", "1004"}, P3);
    std::vector<std::string> cameras = devices_.video_devices();
    if (cameras.empty()) cameras.push_back(kNoVideoDevice);
    d.set_items(kVideoDevice, std::move(cameras), P3);
    show_in_list(d, kVideoDevice, P3, video);
    show_in_list(d, kIdCardPort, P3, port);
}

void ClientSettingProc::save(Dialog& d, int page) {
    auto text = [&](int id) { return d.text(id, page); };
    auto flag = [&](int id) { return std::string(d.checked(id, page) ? "1" : "0"); };
    auto pos = [&](int id) { return std::to_string(d.pos(id, page)); };
    switch (page) {
    case kPrinterPage:
        put("PrinterName", text(kPrinterName));
        put("PagemarginLeft", text(kMarginLeft));
        put("PagemarginTop", text(kMarginTop));
        put("PagemarginRight", text(kMarginRight));
        put("PagemarginBottom", text(kMarginBottom));
        put("EnablePrinter", flag(kEnablePrinter));
        put("EnablePrintVisualCard", flag(kEnablePrintVisualCard));
        put("PrintCount", text(kPrintCount));
        put("PrintInterval", text(kPrintInterval));
        break;
    case kPosPage: {
        put("TRANSVERSION", text(kTransVersion));
        put("APPNAME", text(kAppName));
        put("COMPORT", text(kComPort));
        put("POSTYPE", text(kPosType));
        put("TIMEOUT", text(kTimeout));
        put("PAPERS", text(kPapers));
        // The POS library's own lines, first in the same file; the rest of it is kept.
        std::string error;
        if (!qv::kv_write_block(path_, {{"APPNAME", text(kAppName)}, {"TIMEOUT", text(kTimeout)},
                                        {"COMPORT", text(kComPort)}, {"POSTYPE", text(kPosType)},
                                        {"PAPERS", text(kPapers)}},
                                &error))
            std::fprintf(stderr, "settings: the POS lines were not written: %s\n", error.c_str());
        break;
    }
    case kVisualCardPage: {
        put("VisualCardDevice", text(kSerial));
        VisualCardPort* printer = devices_.card_printer();
        if (!printer || !printer->connect()) {
            qv::ui::message_box(kCardNotConnected, kNotice, qv::ui::MB_OK);
            break;
        }
        put("VisualCardPrintPower", pos(kPrintPower));
        put("VisualCardErasePower", pos(kErasePower));
        put("VisualCardEraseCount", pos(kEraseCount));
        printer->set_print_mode();
        break;
    }
    case kOtherPage: {
        const std::string video = text(kVideoDevice);
        put("VideoDevice", video == kNoVideoDevice ? std::string() : video);
        put("IdCardPortName", text(kIdCardPort));
        break;
    }
    default: break;
    }
}

void ClientSettingProc::command(Dialog& d, int id) {
    switch (id) {
    case qv::ui::IDOK:
        save(d, d.page());
        d.end(qv::ui::IDOK);
        break;
    case qv::ui::IDCANCEL: d.end(qv::ui::IDCANCEL); break;
    case kCardOut:
        if (d.page() == kVisualCardPage)
            if (VisualCardPort* printer = devices_.card_printer()) printer->give_back();
        break;
    default: break;
    }
}

int run_client_setting(const std::string& config_path, SettingDevices& devices) {
    qv::ui::Dialog d(dialog_template());
    ClientSettingProc proc(config_path, devices);
    return qv::ui::run_dialog(d, proc);
}

}  // namespace qelvanto::settings
