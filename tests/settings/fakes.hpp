#pragma once
// Devices for the settings dialog with no hardware: fixed lists and a visual-card printer that
// logs what it is asked, with the powers Config.ini holds when the print mode is set.
#include <string>
#include <vector>

#include "plugin/client_setting.hpp"
#include "qv/ini.hpp"

namespace settingstest {

struct FakePrinter : qelvanto::settings::VisualCardPort {
    std::string config;
    bool plugged = true;
    std::vector<std::string> calls;
    bool connect() override {
        calls.push_back("connect " + qv::ini_get_string(config, "Parameter", "VisualCardDevice", "78600273"));
        return plugged;
    }
    bool set_print_mode() override {
        calls.push_back("print mode " + qv::ini_get_string(config, "Parameter", "VisualCardPrintPower") + " " +
                        qv::ini_get_string(config, "Parameter", "VisualCardErasePower"));
        return true;
    }
    void give_back() override { calls.push_back("give back"); }
};

struct FakeDevices : qelvanto::settings::SettingDevices {
    std::vector<std::string> printer_list{"Office_Laser", "PDF"};
    std::vector<std::string> cameras;
    FakePrinter printer;
    std::vector<std::string> printers() override { return printer_list; }
    std::vector<std::string> video_devices() override { return cameras; }
    qelvanto::settings::VisualCardPort* card_printer() override { return &printer; }
};

}  // namespace settingstest
