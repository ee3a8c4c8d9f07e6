#include "linebox/core/usb_hid.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "linebox/core/logger_file.hpp"
#include "qv/clock.hpp"
#include "qv/fs.hpp"
#include "qv/ini.hpp"
#include "qv/paths.hpp"

namespace tlink {

std::atomic<int32_t> open_box_count{0};

Timing& timing() {
    static Timing t;
    return t;
}

namespace {

constexpr size_t kReadSize = 9;  // the read thread offers one byte more than a report

std::string hex_bytes(const uint8_t* b, size_t n) {
    std::string s;
    char buf[8];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, " 0x%02x", b[i]);
        s += buf;
    }
    return s;
}

// Scope traces carry the box's name as their tag.
struct NamedScope {
    std::string name;
    LOG::LogScope scope;
    NamedScope(const char* fn, std::string n) : name(std::move(n)), scope(fn, name.c_str()) {}
};

}  // namespace

HidDevice::HidDevice() : mic_device_name("USB Audio Device"), play_device_name("USB Audio Device") {}

HidDevice::~HidDevice() {
    LOG::LogScope scope("HidDevice::~HidDevice", nullptr);
    try {
        hid_close();
    } catch (...) {
        TLINK_TRACE_EXCEPTION("HidDevice::~HidDevice");
    }
    reap_read_thread();
}

std::shared_ptr<IHidConnection> HidDevice::connection() const {
    std::lock_guard<std::mutex> g(state_m_);
    return conn_;
}

std::string HidDevice::device_path() const {
    std::lock_guard<std::mutex> g(state_m_);
    return device_path_;
}

std::string HidDevice::hid_name() const {
    std::lock_guard<std::mutex> g(state_m_);
    return hid_name_;
}

// ---- transport ------------------------------------------------------------------------

bool HidDevice::write_cmd(uint8_t report_id, uint8_t cmd, uint8_t a1, uint8_t a2) {
    try {
        uint8_t r[8] = {report_id, cmd, a1, a2, 0, 0, 0, 0};
        return sync_write(r, sizeof r);
    } catch (...) {
        TLINK_TRACE_EXCEPTION("HidDevice::write_cmd");
        throw;
    }
}

bool HidDevice::sync_write(const uint8_t* buf, size_t len) {
    if (unplugged_ || aborting_) return false;
    auto conn = connection();
    if (!conn) return false;
    const std::string name = hid_name();
    auto r = conn->write(buf, len, timing().io_ms);
    switch (r.status) {
        case qv::hid::IoStatus::Ok: return true;
        case qv::hid::IoStatus::Disconnected:
            TLOG(1, name.c_str(), "HidDevice::sync_write") << "设备没有连接 ";
            on_unplugged("HidDevice::sync_write");
            return false;
        case qv::hid::IoStatus::Timeout:
            TLOG(4, name.c_str(), "HidDevice::sync_write") << "WaitForSingleObject failed!" <<
                LastError{r.sys_error};
            return false;
        default:
            TLOG(4, name.c_str(), "HidDevice::sync_write") << "failed! " <<
                LastError{r.sys_error};
            return false;
    }
}

bool HidDevice::sync_read(uint8_t* buf, size_t len) {
    if (unplugged_ || aborting_) return false;
    auto conn = connection();
    if (!conn) return false;
    const std::string name = hid_name();
    auto r = conn->read(buf, len, timing().io_ms);
    switch (r.status) {
        case qv::hid::IoStatus::Ok: return true;
        case qv::hid::IoStatus::Disconnected:
            on_unplugged("HidDevice::sync_read");
            return false;
        case qv::hid::IoStatus::Timeout:
            TLOG(4, name.c_str(), "HidDevice::sync_read") << "WaitForSingleObject failed! " <<
                LastError{r.sys_error};
            return false;
        default:
            TLOG(5, name.c_str(), "HidDevice::sync_read") << "GetOverlappedResult failed! " <<
                LastError{r.sys_error};
            return false;
    }
}

// Whichever path sees the box go first does this, once per open.
void HidDevice::on_unplugged(const char* function) {
    if (unplugged_.exchange(true)) return;
    const std::string name = hid_name();
    TLOG(3, name.c_str(), function) << "设备拔出！";
    count_out();
    try {
        handle_plug_out();
    } catch (...) {
        TLINK_TRACE_EXCEPTION(function);
        throw;
    }
}

void HidDevice::count_out() {
    if (counted_.exchange(false)) --open_box_count;
}

// ---- queries ----------------------------------------------------------------------------

bool HidDevice::read_fitting(const Fits& fits, uint8_t answer[8]) {
    // Reports that do not answer this query (a tick, a late answer to another) are passed
    // over until the time limit: a wrong answer is never taken for the right one.
    auto conn = connection();
    if (!conn) return false;
    auto end = qv::mono_now() + std::chrono::milliseconds(timing().io_ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - qv::mono_now()).count();
        if (left <= 0 || unplugged_ || aborting_) return false;
        uint8_t buf[kReadSize] = {};
        auto r = conn->read(buf, sizeof buf, static_cast<int>(left));
        if (r.status == qv::hid::IoStatus::Ok) {
            if (r.bytes >= 3 && fits(buf)) {
                std::memcpy(answer, buf, 8);
                return true;
            }
            continue;
        }
        if (r.status == qv::hid::IoStatus::Disconnected) {
            on_unplugged("HidDevice::sync_read");
            return false;
        }
        if (r.status == qv::hid::IoStatus::Interrupted) continue;
        const std::string name = hid_name();
        if (r.status == qv::hid::IoStatus::Timeout) {
            TLOG(4, name.c_str(), "HidDevice::sync_read") << "WaitForSingleObject failed! " <<
                LastError{r.sys_error};
        } else {
            TLOG(5, name.c_str(), "HidDevice::sync_read") << "GetOverlappedResult failed! " <<
                LastError{r.sys_error};
        }
        return false;
    }
}

bool HidDevice::query(uint8_t report_id, uint8_t cmd, uint8_t a1, uint8_t a2, const Fits& fits, uint8_t answer[8]) {
    std::lock_guard<std::mutex> q(query_m_);
    std::memset(answer, 0, 8);
    const bool via_reader = reader_active_ && reader_id_.load() != std::this_thread::get_id();
    if (!via_reader) {
        if (!write_cmd(report_id, cmd, a1, a2)) return false;
        return read_fitting(fits, answer);
    }
    // The read thread owns the box's input: it hands the first fitting report over.
    {
        std::lock_guard<std::mutex> g(mailbox_m_);
        mailbox_fits_ = &fits;
        mailbox_filled_ = false;
    }
    bool ok = write_cmd(report_id, cmd, a1, a2);
    std::unique_lock<std::mutex> lk(mailbox_m_);
    if (ok) {
        auto real = qv::clock().real(std::chrono::milliseconds(timing().io_ms));
        ok = mailbox_cv_.wait_for(lk, real, [&] { return mailbox_filled_ || unplugged_ || closing_ || aborting_ || !open_; }) &&
             mailbox_filled_;
        if (ok) std::memcpy(answer, mailbox_, 8);
    }
    mailbox_fits_ = nullptr;
    mailbox_filled_ = false;
    return ok;
}

bool HidDevice::deliver_to_mailbox(const uint8_t* report, size_t len) {
    std::lock_guard<std::mutex> g(mailbox_m_);
    if (!mailbox_fits_ || mailbox_filled_ || len < 3 || !(*mailbox_fits_)(report)) return false;
    std::memcpy(mailbox_, report, 8);
    mailbox_filled_ = true;
    mailbox_cv_.notify_all();
    return true;
}

bool HidDevice::read_param(uint8_t* value, uint8_t report_id, uint8_t cmd, uint8_t a1, uint8_t a2) {
    try {
        const uint8_t kind = cmd == box::kParamMuteStatus ? box::kKindFlags : box::kKindValue;
        Fits fits = [report_id, kind](const uint8_t* b) { return b[0] == report_id && b[2] == kind; };
        uint8_t b[8];
        if (!query(report_id, cmd, a1, a2, fits, b)) return false;
        const std::string name = hid_name();
        TLOG(1, name.c_str(), "HidDevice::read_param") << "参数值 = " << hex_bytes(b, 8);
        if (b[0] == box::kReportId && b[2] == box::kKindValue) {
            if (box::is_no_value(b[1])) return false;
            if (value) *value = b[1];
            return true;
        }
        if (b[0] == box::kReportId && b[2] == box::kKindFlags) {
            if (!(b[1] & box::kFlagBit)) {
                if (value) *value = b[1];
                mic_muted_seen_ = true;
                return true;
            }
            if (!(b[3] & box::kFlagBit)) {
                if (value) *value = b[1];
                play_muted_seen_ = true;
                return true;
            }
        }
        return false;
    } catch (...) {
        TLINK_TRACE_EXCEPTION("HidDevice::read_param");
        throw;
    }
}

bool HidDevice::read_paramex(uint8_t* four, uint8_t report_id, uint8_t cmd, uint8_t a1, uint8_t a2) {
    // EEPROM answers carry data where other answers carry their kind: match the command.
    Fits fits = [cmd](const uint8_t* b) { return b[0] == box::kReportId && b[1] == cmd; };
    uint8_t b[8];
    if (!query(report_id, cmd, a1, a2, fits, b)) return false;
    if (four) std::memcpy(four, b + 2, 4);
    return true;
}

// ---- EEPROM -----------------------------------------------------------------------------

bool HidDevice::eeprom_read(uint8_t address, uint8_t* buffer, int length) {
    if (length < 1 || length > 8) throw std::out_of_range("HidDevice::eeprom_read");
    uint8_t work[8] = {};
    if (!buffer) return false;
    bool ok = read_paramex(work, box::kReportId, box::kCmdEepromRead1, address, static_cast<uint8_t>(length));
    // Both halves must have come: an unanswered first half is no success with zeros in it.
    if (length > 4) ok = read_paramex(work + 4, box::kReportId, box::kCmdEepromRead2, 0, 0) && ok;
    std::memcpy(buffer, work, static_cast<size_t>(length));
    return ok;
}

int HidDevice::eeprom_write(uint8_t address, const uint8_t* data, int length) {
    try {
        if (!data || length < 1) return -1;
        uint8_t r[8] = {box::kReportId, box::kCmdEepromWrite1, 0, 0, 0, 0, address, static_cast<uint8_t>(length)};
        std::memcpy(r + 2, data, static_cast<size_t>(std::min(length, 4)));
        sync_write(r, sizeof r);
        if (length >= 5 && length <= 8) std::memcpy(r + 2, data + 4, static_cast<size_t>(length - 4));
        r[1] = box::kCmdEepromWrite2;
        return sync_write(r, sizeof r) ? 0 : -1;
    } catch (...) {
        TLINK_TRACE_EXCEPTION("HidDevice::eeprom_write");
        throw;
    }
}

bool HidDevice::eeprom_image_read(int address, uint8_t* buffer, int length) const {
    if (!buffer || length < 0 || address < 0 || address > 128 || length > 128 - address) return false;
    std::memcpy(buffer, eeprom_image_ + address, static_cast<size_t>(length));
    return true;
}

bool HidDevice::check_box(uint8_t value[8]) {
    uint8_t r[8] = {box::kReportId, box::kCmdCheckWrite1, value[0], value[1], value[2], value[3], box::kCheckAddress, 8};
    sync_write(r, sizeof r);
    r[1] = box::kCmdCheckWrite2;
    std::memcpy(r + 2, value + 4, 4);
    bool written = sync_write(r, sizeof r);
    bool read = eeprom_read(box::kCheckAddress, value, 8);
    return written && read;
}

// ---- voltage and version -----------------------------------------------------------------

void HidDevice::start_read_line_voltage() {
    if (!is_open()) return;
    const std::string name = hid_name();
    TLOG(1, name.c_str(), "HidDevice::start_read_line_voltage") << "++";
    voltage_on_ = true;
    write_cmd(box::kReportId, box::kCmdVoltageOn, 0, 0);
    pause_event_.reset();
}

void HidDevice::stop_read_line_voltage() {
    if (device_work_mode_ == 2) return;
    const std::string name = hid_name();
    TLOG(1, name.c_str(), "HidDevice::stop_read_line_voltage") << "++";
    write_cmd(box::kReportId, box::kCmdVoltageOff, 0, 0);
    voltage_on_ = false;
}

void HidDevice::voltage_pause() { pause_event_.wait(timing().voltage_pause_ms); }

int HidDevice::get_device_versionnum(float* version) {
    uint8_t v = firmware_;
    if (!is_open() || v == 0 || !version) return -1;
    *version = static_cast<float>(v >> 4) + static_cast<float>(v & 0x0F) / 10.0f;
    const std::string name = hid_name();
    TLOG(1, name.c_str(), "HidDevice::tlink_get_device_versionnum") << "  version number:V" << *version;
    return 0;
}

// ---- open and close ---------------------------------------------------------------------

bool HidDevice::hid_open(const char* path, std::unique_ptr<IHidConnection> conn, int index) {
    LOG::LogScope scope("HidDevice::hid_open", nullptr);
    try {
        hid_close();
        reap_read_thread();
        if (!path) {
            if (conn) conn->close();  // the connection handed in is ours: never leak it
            return false;
        }
        {
            std::lock_guard<std::mutex> g(state_m_);
            conn_ = std::move(conn);
            device_path_ = path;
            hid_name_ = "hid." + std::to_string(index);
        }
        hid_index_ = index;
        unplugged_ = false;
        closing_ = false;
        open_ = connection() != nullptr;
        hid_handle_open();
        return is_open();
    } catch (...) {
        TLINK_TRACE_EXCEPTION("HidDevice::hid_open");
        throw;
    }
}

void HidDevice::hid_handle_open() {
    if (!is_open()) return;
    const std::string name = hid_name();
    const char* fn = "HidDevice::hid_handle_open";
    try {
        close_event_.reset();
        read_done_event_.reset();
        ++open_box_count;
        counted_ = true;
        write_cmd(box::kReportId, box::kCmdSession, 0, 0);
        uint8_t fw = firmware_;
        if (read_param(&fw, box::kReportId, box::kParamFirmware, 0, 0)) firmware_ = fw;
        if (box::thresholds_from_settings(firmware_)) {
            int hang = 3, hook = 18;
            const std::string ini = qv::path_join(qv::system_dir(), "harlo_tlink.ini");
            if (!qv::file_exists(ini)) {
                std::string err;
                if (!qv::ini_set_string(ini, "device", "hang_voltage", "3", &err) ||
                    !qv::ini_set_string(ini, "device", "hook_off_voltage", "18", &err)) {
                    TLOG(4, name.c_str(), fn) << "cannot create " << ini << ": " << err;
                }
            }
            hang = qv::ini_get_int(ini, "device", "hang_voltage", 3);
            hook = qv::ini_get_int(ini, "device", "hook_off_voltage", 18);
            if (hang < 0 || hang > 255 || hook < 0 || hook > 255) {
                TLOG(4, name.c_str(), fn) << "threshold out of range, sent as one byte: hang_voltage=" << hang
                                          << " hook_off_voltage=" << hook;
            }
            write_cmd(box::kReportId, box::kCmdHangThreshold, static_cast<uint8_t>(hang), 0);
            write_cmd(box::kReportId, box::kCmdHookoffThreshold, static_cast<uint8_t>(hook), 0);
        }
        for (int i = 0; i < 16; ++i) eeprom_read(static_cast<uint8_t>(8 * i), eeprom_image_ + 8 * i, 8);
        if (!unplugged_) handle_plug_in();
        if (!unplugged_) {
            if (pair_audio()) {
                TLOG(1, name.c_str(), fn) << "part audio ok";
            } else {
                TLOG(4, name.c_str(), fn) << "part audio failed";
            }
        }
        if (!unplugged_ && !init_playback()) {
            release_playback();
            TLOG(4, name.c_str(), fn) << "++" << "set_directshow_play";
        }
        if (device_work_mode_ != 2 && !unplugged_) {
            write_cmd(box::kReportId, box::kCmdVoltageOff, 0, 0);
            std::lock_guard<std::mutex> g(thread_m_);
            reader_active_ = true;
            read_thread_ = std::thread([this] { thread_proc_read(); });
        } else {
            read_done_event_.set();  // no thread: close has nothing to wait for
        }
    } catch (...) {
        TLINK_TRACE_EXCEPTION(fn);
        throw;
    }
}

void HidDevice::reap_read_thread() {
    std::lock_guard<std::mutex> g(thread_m_);
    if (!read_thread_.joinable()) return;
    if (read_thread_.get_id() == std::this_thread::get_id()) return;  // never wait for oneself
    read_thread_.join();
}

void HidDevice::hid_close() {
    if (!is_open()) return;
    NamedScope scope("HidDevice::hid_close", hid_name());
    if (closing_.exchange(true)) return;  // another thread is closing this box
    close_event_.set();
    pause_event_.set();
    if (auto conn = connection()) conn->interrupt();
    {
        std::lock_guard<std::mutex> g(mailbox_m_);
        mailbox_cv_.notify_all();
    }
    const bool on_reader = reader_id_.load() == std::this_thread::get_id();
    if (!on_reader) {
        bool has_thread;
        {
            std::lock_guard<std::mutex> g(thread_m_);
            has_thread = read_thread_.joinable();
        }
        if (has_thread) {
            if (read_done_event_.wait(timing().hid_close_ms) != WAIT_SIGNALLED) {
                TLOG(4, scope.name.c_str(), "HidDevice::hid_close") << "read thread still busy, waiting for it";
            }
            // The thread uses this object: it is always joined before the object can go.
            reap_read_thread();
        }
    }
    try {
        end_playback();
    } catch (...) {
        TLINK_TRACE_EXCEPTION("HidDevice::hid_close");
        throw;
    }
    write_cmd(box::kReportId, box::kCmdSession, 0, 0);
    std::shared_ptr<IHidConnection> conn;
    {
        std::lock_guard<std::mutex> g(state_m_);
        conn.swap(conn_);
        device_path_.clear();
    }
    open_ = false;
    if (conn) conn->close();
    count_out();
    hid_index_ = -1;
}

void HidDevice::abort_io() {
    aborting_ = true;
    if (auto conn = connection()) {
        conn->abort_writes();  // a write waiting on a box that stopped answering ends now
        conn->interrupt();
    }
    std::lock_guard<std::mutex> g(mailbox_m_);
    mailbox_cv_.notify_all();
}

void HidDevice::post_play_event(int code) {
    {
        std::lock_guard<std::mutex> g(play_m_);
        play_events_.push_back(code);
    }
    if (auto conn = connection()) conn->interrupt();
}

// ---- read thread ------------------------------------------------------------------------

void HidDevice::thread_proc_read() {
    LOG::LogScope scope("HidDevice::ThreadProcRead", nullptr);
    reader_id_ = std::this_thread::get_id();
    try {
        handle_thread_read();
    } catch (...) {
        TLINK_TRACE_EXCEPTION("HidDevice::ThreadProcRead");
    }
    reader_active_ = false;
    reader_id_ = std::thread::id();
    read_done_event_.set();
}

void HidDevice::handle_thread_read() {
    const std::string name = hid_name();
    const char* fn = "HidDevice::handle_thread_read";
    LOG::LogScope scope(fn, name.c_str());
    read_done_event_.reset();
    auto conn = connection();
    bool running = conn != nullptr, gone = false, start_failed = false;
    while (running && !gone && is_open() && !closing_) {
        for (;;) {
            int code;
            {
                std::lock_guard<std::mutex> g(play_m_);
                if (play_events_.empty()) break;
                code = play_events_.front();
                play_events_.pop_front();
            }
            on_media_event(code);
            handle_play_event(code);
        }
        if (voltage_on_) write_cmd(box::kReportId, box::kCmdVoltageRequest, 0, 0);
        uint8_t buf[kReadSize] = {};
        auto r = conn->read(buf, sizeof buf, -1, extra_wait_fd());
        switch (r.status) {
            case qv::hid::IoStatus::Ok:
                if (buf[0] == box::kReportId && buf[2] == box::kKindLine) {
                    const char* what = buf[1] == box::kLineHung      ? "hang"
                                     : buf[1] == box::kLineReset     ? "reset"
                                     : buf[1] == box::kLineRinging   ? "ringing"
                                     : buf[1] == box::kLineOffHook   ? "hook off"
                                                                     : nullptr;
                    if (what) {
                        TLOG(1, name.c_str(), fn) << what;
                    }
                }
                if (!deliver_to_mailbox(buf, r.bytes)) handle_hid_read(buf, r.bytes);
                break;
            case qv::hid::IoStatus::Disconnected: gone = true; break;
            case qv::hid::IoStatus::Interrupted:
                if (closing_ || close_event_.wait(0) == WAIT_SIGNALLED) running = false;
                break;
            case qv::hid::IoStatus::Extra: on_extra_wait_fd(); break;
            case qv::hid::IoStatus::Timeout: break;
            case qv::hid::IoStatus::Failed:
                TLOG(4, name.c_str(), fn) << "ReadFile failed! " <<
                    LastError{r.sys_error};
                start_failed = true;
                running = false;
                break;
        }
    }
    // A read that cannot be started counts as the box going: its slot must come free so the
    // next search pass finds the box again (never twice).
    if ((gone || start_failed) && !closing_) on_unplugged(fn);
    if (start_failed) hid_close();
}

// ---- search -----------------------------------------------------------------------------

HidDeviceSearcher::HidDeviceSearcher(std::shared_ptr<IHidBus> bus)
    : bus_(bus ? std::move(bus) : std::shared_ptr<IHidBus>(qv::hid::make_default_bus())) {}

bool HidDeviceSearcher::is_line_box(const qv::hid::HidInterfaceInfo& info) {
    if (info.vendor_id != box::kVendorId || info.product_id != box::kProductId) return false;
    for (const auto& u : info.top_usages)
        if (u.first == box::kUsagePage && u.second == box::kUsage) return true;
    return false;
}

void HidDeviceSearcher::search_hid_device() {
    // The identity comes from the bus's listing, so only line boxes are ever opened.
    for (const auto& info : bus_->list()) {
        if (running_.load() == 0) break;
        if (!is_line_box(info)) continue;
        int err = 0;
        auto conn = bus_->open(info.path, &err);
        if (!conn) {
            TLOG(5, "", "HidDeviceSearcher::search_hid_device") << "CreateFile failed, " <<
                LastError{err}
                << " pszDeviceName =" << info.path;
            continue;
        }
        try {
            handle_found_hid_device(info.path, std::move(conn), info.index);
        } catch (...) {
            TLINK_TRACE_EXCEPTION("HidDeviceSearcher::search_hid_device");
            throw;
        }
    }
}

}  // namespace tlink
