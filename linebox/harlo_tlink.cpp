// The exported functions of the line-box library: a thin layer over the one device
// manager, with the answer of a closed library, the argument checks and containment of
// every exception.
#include "harlo_tlink.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "linebox/audio/pairing.hpp"
#include "linebox/core/logger_file.hpp"
#include "linebox/device/tlink_exports.hpp"
#include "linebox/device/tlink_manager.hpp"

namespace tlink {

namespace {

// Destroyed after every other object of this file. In a program that links this file in,
// the unload function below runs after the static objects are gone: then it does nothing.
struct Statics {
    ~Statics() { gone = true; }
    static inline std::atomic<bool> gone{false};
} g_statics;

std::mutex g_factory_m;
ManagerFactory g_factory;

// The manager pointer. Each export works on its own reference, so that a close racing it
// never frees the manager under it.
std::mutex g_manager_m;
std::shared_ptr<IManager> g_manager;
// open and close one at a time.
std::mutex g_open_m;
// A close asked for from inside the event callback runs here, off the library's threads.
std::thread g_closer;

std::shared_ptr<IManager> manager() {
    std::lock_guard<std::mutex> g(g_manager_m);
    return g_manager;
}

void publish(std::shared_ptr<IManager> m) {
    std::lock_guard<std::mutex> g(g_manager_m);
    g_manager = std::move(m);
}

void join_closer() {
    if (g_closer.joinable() && g_closer.get_id() != std::this_thread::get_id()) g_closer.join();
}

void log_except(const char* function, const char* text) {
    if (LOG::logger().enabled(5)) {
        TLOG(5, function, function) << text;
    }
}

}  // namespace

void set_manager_factory(ManagerFactory f) {
    std::lock_guard<std::mutex> g(g_factory_m);
    g_factory = std::move(f);
}

std::shared_ptr<IManager> make_default_manager(int os_major_version) {
    return std::make_shared<TLinkManager>(capture_kind_for(os_major_version));
}

void close_library(const char* scope_name) {
    LOG::LogScope scope(scope_name, nullptr);
    std::lock_guard<std::mutex> open_lock(g_open_m);
    auto m = manager();
    if (!m) {
        join_closer();
        return;
    }
    if (in_event_callback()) {
        // The callback's thread belongs to a box or the search: it cannot wait for itself.
        publish(nullptr);
        join_closer();
        g_closer = std::thread([m]() mutable {
            try {
                m->close();
            } catch (...) {
                TLINK_TRACE_EXCEPTION("tlink_close");
            }
            m.reset();
        });
        return;
    }
    join_closer();
    m->close();
    publish(nullptr);
    m.reset();
}

}  // namespace tlink

using namespace tlink;

namespace {

// The common form of an export: -7 when closed, -5 for anything caught.
template <class F>
int32_t forward(const char* function, F&& call, int32_t closed = TLINK_ERR_NOT_OPEN) {
    auto m = manager();
    if (!m) return closed;
    try {
        return call(*m);
    } catch (...) {
        TLINK_TRACE_EXCEPTION(function);
        log_except(function, "happend except!!!");
        return TLINK_ERR_EXCEPTION;
    }
}

bool eeprom_args_bad(int32_t address, const void* buffer, int32_t length, bool limit8) {
    const int32_t a = address & 0xFF;
    // A length below 1 would reach the copies with a negative size: refused here. The window
    // test subtracts, so that a length near the top of the range cannot overflow the sum.
    if (buffer == nullptr || length < 1 || length > 64 - a) return true;
    return limit8 && length > 8;
}

// Runs at unload: a library that is still open closes as tlink_close does.
__attribute__((destructor)) void unload_library() {
    if (Statics::gone.load()) return;
    try {
        close_library("DllMain");
    } catch (...) {
        TLINK_TRACE_EXCEPTION("DllMain");
    }
    join_closer();
}

}  // namespace

extern "C" {

int32_t tlink_open(TLINK_EVENT_CALLBACK callback, int32_t work_mode) {
    std::lock_guard<std::mutex> open_lock(g_open_m);
    if (manager()) return TLINK_ERR_BUSY;
    join_closer();
    const int major = linebox::audio::windows_major_version();
    std::shared_ptr<IManager> m;
    try {
        ManagerFactory f;
        {
            std::lock_guard<std::mutex> g(g_factory_m);
            f = g_factory;
        }
        m = f ? f(major) : make_default_manager(major);
        if (!m) throw std::runtime_error("no manager");
    } catch (...) {
        TLINK_TRACE_EXCEPTION("tlink_open");
        log_except("tlink_open", "new TLinkManager happend except!!!");
        return TLINK_ERR_EXCEPTION;
    }
    publish(m);
    try {
        m->set_work_mode(work_mode);  // an invalid mode leaves mode 0
    } catch (...) {
        TLINK_TRACE_EXCEPTION("tlink_open");
        log_except("tlink_open", "call TLinkManager::tlink_set_work_mode() happend except!!!");
        return TLINK_ERR_EXCEPTION;
    }
    try {
        return m->open(callback);
    } catch (...) {
        TLINK_TRACE_EXCEPTION("tlink_open");
        log_except("tlink_open", "call TLinkManager::tlink_open() happend except!!!");
        return TLINK_ERR_EXCEPTION;
    }
}

void tlink_close(void) {
    try {
        close_library("tlink_close");
    } catch (...) {
        TLINK_TRACE_EXCEPTION("tlink_close");
        log_except("tlink_close", "happend except!!!");
    }
}

int32_t tlink_get_work_mode(void) {
    return forward("tlink_get_work_mode", [](IManager& m) { return m.get_work_mode(); });
}

int32_t tlink_check_coder(int32_t coder) {
    return forward("tlink_check_coder", [&](IManager& m) { return m.check_coder(coder); });
}

int32_t tlink_get_line_state(TLINK_HANDLE h) {
    return forward("tlink_get_line_state", [&](IManager& m) { return m.get_line_state(h); });
}

int32_t tlink_record_file(TLINK_HANDLE h, const char* path, int32_t coder) {
    return forward("tlink_record_file", [&](IManager& m) { return m.record_file(h, path, coder); });
}

int32_t tlink_record_stream(TLINK_HANDLE h, int32_t coder) {
    return forward("tlink_record_stream", [&](IManager& m) { return m.record_stream(h, coder); });
}

int32_t tlink_stop_record(TLINK_HANDLE h) {
    return forward("tlink_stop_record", [&](IManager& m) { return m.stop_record(h); });
}

int32_t tlink_set_volume(TLINK_HANDLE h, int32_t volume) {
    return forward("tlink_set_volume", [&](IManager& m) { return m.set_volume(h, volume); });
}

int32_t tlink_set_Speakervolume(TLINK_HANDLE h, int32_t volume) {
    return forward("tlink_set_Speakervolume", [&](IManager& m) {
        // Out of range is an invalid argument, not a closed library.
        if (volume > 6 || volume < -12) return int32_t{TLINK_ERR_PARAM};
        return m.set_speaker_volume(h, volume);
    });
}

int32_t tlink_get_hang_threshold(TLINK_HANDLE h) {
    return forward("tlink_get_hang_threshold", [&](IManager& m) { return m.get_hang_threshold(h); });
}

int32_t tlink_set_hang_threshold(TLINK_HANDLE h, int32_t threshold) {
    return forward("tlink_set_hang_threshold", [&](IManager& m) { return m.set_hang_threshold(h, threshold); });
}

int32_t tlink_get_hookoff_threshold(TLINK_HANDLE h) {
    return forward("tlink_get_hookoff_threshold", [&](IManager& m) { return m.get_hookoff_threshold(h); });
}

int32_t tlink_start_read_line_voltage(TLINK_HANDLE h) {
    return forward("tlink_start_read_line_voltage", [&](IManager& m) { return m.start_read_line_voltage(h); });
}

int32_t tlink_stop_read_line_voltage(TLINK_HANDLE h) {
    return forward("tlink_stop_read_line_voltage", [&](IManager& m) { return m.stop_read_line_voltage(h); });
}

int32_t tlink_get_device_versionnum(TLINK_HANDLE h, float* version) {
    return forward("tlink_get_device_versionnum", [&](IManager& m) { return m.get_device_versionnum(h, version); },
                   TLINK_ERR_SYSTEM);
}

int32_t tlink_send_dtmf(TLINK_HANDLE h, const char* digits) {
    return forward("tlink_send_dtmf", [&](IManager& m) { return m.send_dtmf(h, digits); });
}

int32_t tlink_play_file(TLINK_HANDLE h, const char* path) {
    return forward("tlink_play_file", [&](IManager& m) { return m.play_file(h, path); });
}

int32_t tlink_stop_play(TLINK_HANDLE h) {
    return forward("tlink_stop_play", [&](IManager& m) { return m.stop_play(h); });
}

int32_t tlink_play_pause(TLINK_HANDLE h) {
    return forward("tlink_play_pause", [&](IManager& m) { return m.play_pause(h); });
}

int32_t tlink_close_agc(TLINK_HANDLE h, int32_t flag) {
    return forward("tlink_close_agc", [&](IManager& m) { return m.close_agc(h, static_cast<uint8_t>(flag)); });
}

int32_t tlink_read_eeprom(TLINK_HANDLE h, int32_t address, uint8_t* buffer, int32_t length) {
    return forward("tlink_read_eeprom", [&](IManager& m) {
        if (eeprom_args_bad(address, buffer, length, true)) return int32_t{TLINK_ERR_PARAM};
        return m.read_eeprom(h, static_cast<uint8_t>(address), buffer, length);
    });
}

int32_t tlink_write_eeprom(TLINK_HANDLE h, int32_t address, const uint8_t* data, int32_t length) {
    return forward("tlink_write_eeprom", [&](IManager& m) {
        if (eeprom_args_bad(address, data, length, true)) return int32_t{TLINK_ERR_PARAM};
        return m.write_eeprom(h, static_cast<uint8_t>(address), data, length);
    });
}

int32_t tlink_read_eepromEx(TLINK_HANDLE h, int32_t address, uint8_t* buffer, int32_t length) {
    return forward("tlink_read_eepromEx", [&](IManager& m) {
        if (eeprom_args_bad(address, buffer, length, false)) return int32_t{TLINK_ERR_PARAM};
        return m.read_eepromEx(h, static_cast<uint8_t>(address), buffer, length);
    });
}

int32_t tlink_soft_hook_off(TLINK_HANDLE) { return TLINK_ERR_SYSTEM; }
int32_t tlink_soft_hook_on(TLINK_HANDLE) { return TLINK_ERR_SYSTEM; }

int32_t tlink_set_hookoff_threshold(TLINK_HANDLE h, int32_t threshold) {
    return forward("tlink_set_hookoff_threshold", [&](IManager& m) { return m.set_hookoff_threshold(h, threshold); });
}

int32_t tlink_get_usernum(TLINK_HANDLE h, uint8_t* buffer, int32_t length) {
    return forward("tlink_get_usernum", [&](IManager& m) {
        if (buffer == nullptr || length < 16) return int32_t{TLINK_ERR_PARAM};
        int32_t r = m.read_eepromEx(h, 96, buffer, 8);
        if (r != 0) return r;
        r = m.read_eepromEx(h, 104, buffer + 8, 8);
        if (r != 0) return r;
        return int32_t{16};
    });
}

int32_t tlink_set_busy_tone(TLINK_BUSY_TONE s) {
    return forward("tlink_set_busy_tone", [&](IManager& m) {
        const int32_t v[8] = {s.dual, s.freq1, s.freq2, s.on_blocks, s.off_blocks, s.tolerance, s.level, s.cycles};
        return m.set_busy_info(s.handle, v);
    });
}

// The buffer holds at least 7 bytes; no terminator is written (the caller adds one).
int32_t tlink_get_product_name(TLINK_HANDLE, char* buffer) {
    try {
        if (buffer == nullptr) return TLINK_ERR_PARAM;
        std::memcpy(buffer, "Lb7720B", 7);
        return 7;
    } catch (...) {
        TLINK_TRACE_EXCEPTION("tlink_get_product_name");
        return TLINK_ERR_EXCEPTION;
    }
}

int32_t tlink_set_message_param(int32_t, int32_t) { return TLINK_ERR_SYSTEM; }
int32_t tlink_open_buzzer_switch(int32_t, int32_t) { return TLINK_ERR_SYSTEM; }

int32_t tlink_get_product_ID(TLINK_HANDLE) { return manager() ? 3 : TLINK_ERR_NOT_OPEN; }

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
