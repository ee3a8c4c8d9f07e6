#include "linebox/device/hid_links.hpp"

namespace tlink {

bool HidBoxLink::write_cmd(std::uint8_t cmd, std::uint8_t arg) {
    return hid_.write_cmd(box::kReportId, cmd, arg, 0);
}

bool HidBoxLink::read_param(std::uint8_t param, std::uint8_t& value) {
    return hid_.read_param(&value, box::kReportId, param, 0, 0);
}

bool MicCaptureLink::reopen() {
    const std::string name = hooks_.capture_name ? hooks_.capture_name() : hid_.mic_device_name;
    return mic_.mic_open(name, hid_.hid_index());
}

int PlayerEventPump::drain() {
    int n = 0, code = 0;
    while (player_.take_event(code)) {
        ++n;
        if (handle_) handle_(code);
    }
    return n;
}

}  // namespace tlink
