// The exported functions of the line-box library. Until the device manager lands, the
// library opens and closes but never finds a box: every per-box call answers as it does
// for a handle that no open box has.
#include "harlo_tlink.h"

#include "logger_file.hpp"

#include <atomic>
#include <cstring>

namespace {

std::atomic<bool> g_open{false};
std::atomic<int32_t> g_work_mode{0};

// The checks every per-box export makes, in order.
int32_t per_box(TLINK_HANDLE handle) {
    if (!g_open.load()) return TLINK_ERR_NOT_OPEN;
    if (handle == -1) return TLINK_ERR_HANDLE;
    return TLINK_ERR_NO_DEVICE;
}

int32_t per_box_mode2(TLINK_HANDLE handle) {
    if (!g_open.load()) return TLINK_ERR_NOT_OPEN;
    if (handle == -1) return TLINK_ERR_HANDLE;
    if (g_work_mode.load() != 2) return TLINK_ERR_WORK_MODE;
    return TLINK_ERR_NO_DEVICE;
}

int32_t per_box_not_mode2(TLINK_HANDLE handle) {
    if (!g_open.load()) return TLINK_ERR_NOT_OPEN;
    if (handle == -1) return TLINK_ERR_HANDLE;
    if (g_work_mode.load() == 2) return TLINK_ERR_WORK_MODE;
    return TLINK_ERR_NO_DEVICE;
}

bool eeprom_args_bad(int32_t address, const void* buffer, int32_t length, bool limit8) {
    const int32_t a = address & 0xFF;
    if (buffer == nullptr || length < 1 || a + length > 64) return true;
    return limit8 && length > 8;
}

}  // namespace

extern "C" {

int32_t tlink_open(TLINK_EVENT_CALLBACK, int32_t work_mode) {
    bool expected = false;
    if (!g_open.compare_exchange_strong(expected, true)) return TLINK_ERR_BUSY;
    g_work_mode = (work_mode >= 0 && work_mode <= 2) ? work_mode : 0;
    return TLINK_OK;
}

void tlink_close(void) { g_open = false; g_work_mode = 0; }

int32_t tlink_get_work_mode(void) { return g_open ? g_work_mode.load() : TLINK_ERR_NOT_OPEN; }

int32_t tlink_check_coder(int32_t coder) {
    if (!g_open) return TLINK_ERR_NOT_OPEN;
    return (coder == 0 || coder == 1 || coder == 20 || coder == 100) ? TLINK_OK : TLINK_ERR_CODER;
}

int32_t tlink_get_line_state(TLINK_HANDLE h) { return per_box(h); }
int32_t tlink_record_file(TLINK_HANDLE h, const char*, int32_t) { return per_box_not_mode2(h); }
int32_t tlink_record_stream(TLINK_HANDLE h, int32_t) { return per_box_not_mode2(h); }
int32_t tlink_stop_record(TLINK_HANDLE h) { return per_box(h); }
int32_t tlink_set_volume(TLINK_HANDLE h, int32_t) { return per_box(h); }

int32_t tlink_set_Speakervolume(TLINK_HANDLE h, int32_t volume) {
    if (!g_open) return TLINK_ERR_NOT_OPEN;
    if (volume > 6 || volume < -12) return TLINK_ERR_NOT_OPEN;
    return per_box(h);
}

int32_t tlink_get_hang_threshold(TLINK_HANDLE h) { return per_box_mode2(h); }
int32_t tlink_set_hang_threshold(TLINK_HANDLE h, int32_t) { return per_box(h); }
int32_t tlink_get_hookoff_threshold(TLINK_HANDLE h) { return per_box_mode2(h); }
int32_t tlink_start_read_line_voltage(TLINK_HANDLE h) { return per_box(h); }
int32_t tlink_stop_read_line_voltage(TLINK_HANDLE h) { return per_box(h); }

int32_t tlink_get_device_versionnum(TLINK_HANDLE h, float*) {
    if (!g_open) return TLINK_ERR_SYSTEM;
    return per_box(h);
}

int32_t tlink_send_dtmf(TLINK_HANDLE h, const char*) { return per_box(h); }
int32_t tlink_play_file(TLINK_HANDLE h, const char*) { return per_box(h); }
int32_t tlink_stop_play(TLINK_HANDLE h) { return per_box(h); }
int32_t tlink_play_pause(TLINK_HANDLE h) { return per_box(h); }
int32_t tlink_close_agc(TLINK_HANDLE h, int32_t) { return per_box(h); }

int32_t tlink_read_eeprom(TLINK_HANDLE h, int32_t address, uint8_t* buffer, int32_t length) {
    if (!g_open) return TLINK_ERR_NOT_OPEN;
    if (eeprom_args_bad(address, buffer, length, true)) return TLINK_ERR_PARAM;
    return per_box_mode2(h);
}

int32_t tlink_write_eeprom(TLINK_HANDLE h, int32_t address, const uint8_t* data, int32_t length) {
    if (!g_open) return TLINK_ERR_NOT_OPEN;
    if (eeprom_args_bad(address, data, length, true)) return TLINK_ERR_PARAM;
    return per_box(h);
}

int32_t tlink_read_eepromEx(TLINK_HANDLE h, int32_t address, uint8_t* buffer, int32_t length) {
    if (!g_open) return TLINK_ERR_NOT_OPEN;
    if (eeprom_args_bad(address, buffer, length, false)) return TLINK_ERR_PARAM;
    return per_box(h);
}

int32_t tlink_soft_hook_off(TLINK_HANDLE) { return TLINK_ERR_SYSTEM; }
int32_t tlink_soft_hook_on(TLINK_HANDLE) { return TLINK_ERR_SYSTEM; }
int32_t tlink_set_hookoff_threshold(TLINK_HANDLE h, int32_t) { return per_box(h); }

int32_t tlink_get_usernum(TLINK_HANDLE h, uint8_t* buffer, int32_t length) {
    if (!g_open) return TLINK_ERR_NOT_OPEN;
    if (buffer == nullptr || length < 16) return TLINK_ERR_PARAM;
    return per_box(h);
}

int32_t tlink_set_busy_tone(TLINK_BUSY_TONE settings) { return per_box(settings.handle); }

int32_t tlink_get_product_name(TLINK_HANDLE, char* buffer) {
    if (buffer == nullptr) return TLINK_ERR_PARAM;
    std::memcpy(buffer, "Lb7720B", 7);
    return 7;
}

int32_t tlink_set_message_param(int32_t, int32_t) { return TLINK_ERR_SYSTEM; }
int32_t tlink_open_buzzer_switch(int32_t, int32_t) { return TLINK_ERR_SYSTEM; }
int32_t tlink_get_product_ID(TLINK_HANDLE) { return g_open ? 3 : TLINK_ERR_NOT_OPEN; }
void tlink_open_logfile(int32_t mode) {
    if (mode != 0 && mode != 1) return;
    try {
        auto& log = LOG::logger();
        log.set_level(mode == 0 ? 0 : 3);
        log.set_keep_days(7);
        log.open("tlink-log\\tlink.log");
    } catch (...) {
    }
}

int32_t tlink_close_logfile(void) {
    try {
        return LOG::logger().close();
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
