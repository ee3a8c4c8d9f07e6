#include "linebox/device/tlink_manager.hpp"

#include "linebox/audio/coders.hpp"
#include "linebox/core/logger_file.hpp"

namespace tlink {

namespace {

std::mutex g_power_m;
std::shared_ptr<IPowerSource> g_power;
thread_local int t_callback_depth = 0;

}  // namespace

void set_power_source(std::shared_ptr<IPowerSource> source) {
    std::lock_guard<std::mutex> g(g_power_m);
    g_power = std::move(source);
}

std::shared_ptr<IPowerSource> power_source() {
    std::lock_guard<std::mutex> g(g_power_m);
    return g_power;
}

ManagerTiming& manager_timing() {
    static ManagerTiming t;
    return t;
}

bool in_event_callback() { return t_callback_depth > 0; }

class TLinkManager::CUsbBoxDevice final : public TLinkDevice {
public:
    CUsbBoxDevice(CaptureKind kind, qv::audio::Port* port) : TLinkDevice(kind, port) {}
    ~CUsbBoxDevice() override {
        // Closed while this class still exists: its events go to the manager until then.
        try {
            tlink_close();
        } catch (...) {
            TLINK_TRACE_EXCEPTION("CUsbBoxDevice::~CUsbBoxDevice");
        }
        manager_ = nullptr;
    }
    void fire_event(int32_t code, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) override {
        TLinkManager* m = manager_;
        if (!m) return;
        try {
            m->fire_event(handle(), code, p1, p2, p3, p4);
        } catch (...) {
            const std::string name = device_name();
            TLOG(5, name.c_str(), "CUsbBoxDevice::fire_event") << "fire_event( " << code << ", ...) except!!!";
            throw;
        }
    }
    bool owner_closing() const override {
        TLinkManager* m = manager_;
        return m && m->running_.load() == 0;
    }
    std::atomic<TLinkManager*> manager_{nullptr};
};

TLinkManager::TLinkManager(CaptureKind kind, std::shared_ptr<IHidBus> bus, qv::audio::Port* port)
    : HidDeviceSearcher(std::move(bus)) {
    for (auto& d : devices_) d = std::make_unique<CUsbBoxDevice>(kind, port);
    stop_event_.reset();
    for (auto& d : devices_) d->manager_ = this;
}

TLinkManager::~TLinkManager() {
    LOG::LogScope scope("TLinkManager::~TLinkManager", nullptr);
    try {
        close();
    } catch (...) {
        TLINK_TRACE_EXCEPTION("TLinkManager::~TLinkManager");
    }
    // The devices go first: their threads call into this object until they are closed.
    for (auto& d : devices_) d.reset();
}

int32_t TLinkManager::set_work_mode(int32_t mode) {
    if (mode < 0 || mode > 2) return TLINK_ERR_WORK_MODE;
    LOG::LogScope scope("TLinkManager::tlink_set_work_mode", nullptr);
    work_mode_ = mode;
    TLOG(1, "", "TLinkManager::tlink_set_work_mode") << "tlink_set_work_mode( " << mode << " )";
    for (auto& d : devices_) d->set_work_mode(mode);
    return TLINK_OK;
}

int32_t TLinkManager::open(TLINK_EVENT_CALLBACK callback) {
    LOG::LogScope scope("TLinkManager::tlink_open", nullptr);
    std::lock_guard<std::mutex> g(search_m_);
    event_callback_ = callback;
    delivering_ = true;
    stop_event_.reset();
    if (!search_.joinable()) {
        running_ = 1;
        search_running_ = true;
        search_ = std::thread([this] { handle_thread_search(); });
    }
    power_ = power_source();
    if (power_) {
        try {
            power_->start([this](int event) { on_power_broadcast(event); });
        } catch (...) {
            TLOG(4, "", "TLinkManager::SetWindowsHookExb") << "sethook failed ";
            power_.reset();
        }
    }
    return TLINK_OK;
}

void TLinkManager::handle_thread_search() {
    LOG::LogScope scope("TLinkManager::handle_thread_search", nullptr);
    while (stop_event_.wait(manager_timing().search_interval_ms) == WAIT_TIMED_OUT) {
        try {
            search_hid_device();
        } catch (...) {
            // The pass is abandoned; the next one starts from the listing again.
            TLINK_TRACE_EXCEPTION("TLinkManager::handle_thread_search");
        }
    }
    TLOG(1, "", "TLinkManager::handle_thread_search") << "handle_thread_search = \"";
    search_running_ = false;
}

bool TLinkManager::handle_found_hid_device(const std::string& path, std::unique_ptr<IHidConnection> conn, int index) {
    CUsbBoxDevice* free_slot = nullptr;
    bool in_use = false;
    for (auto& d : devices_) {
        // A handle is the interface's index, unique while it is present: never two alike.
        if (d->path_in_use(path) || d->handle() == index) in_use = true;
        if (!free_slot && d->handle() == -1) free_slot = d.get();
    }
    if (in_use || !free_slot || running_.load() == 0 || stop_event_.wait(0) == WAIT_SIGNALLED) {
        if (conn) conn->close();
        return false;
    }
    LOG::LogScope scope("TLinkManager::handle_found_hid_device", nullptr);
    TLOG(1, "", "TLinkManager::handle_found_hid_device") << "instance = " << index << ", name = \"" << path << "\"";
    free_slot->tlink_open(path.c_str(), std::move(conn), index, get_work_mode());
    return true;
}

void TLinkManager::fire_event(int32_t handle, int32_t code, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) {
    {
        std::lock_guard<std::mutex> g(flight_m_);
        ++in_flight_;
    }
    struct Done {
        TLinkManager& m;
        ~Done() {
            --t_callback_depth;
            std::lock_guard<std::mutex> g(m.flight_m_);
            --m.in_flight_;
            m.flight_cv_.notify_all();
        }
    };
    ++t_callback_depth;
    Done done{*this};
    TLINK_EVENT_CALLBACK cb = delivering_.load() ? event_callback_.load() : nullptr;
    if (!cb) return;
    try {
        cb(handle, code, p1, p2, p3, p4);
    } catch (...) {
        TLINK_TRACE_EXCEPTION("TLinkManager::fire_event");
        throw;
    }
}

void TLinkManager::close_devices() {
    for (auto& d : devices_) {
        try {
            d->tlink_close();
        } catch (...) {
            TLINK_TRACE_EXCEPTION("TLinkManager::tlink_close");
        }
    }
}

void TLinkManager::close() {
    LOG::LogScope scope("TLinkManager::tlink_close", nullptr);
    std::lock_guard<std::mutex> g(search_m_);
    running_ = 0;
    delivering_ = false;
    event_callback_ = nullptr;
    TLOG(1, "", "TLinkManager::tlink_close") << "tlink_close = \"";
    stop_event_.set();
    // A box being opened by the search gives up its dialogue, so that the join is short.
    for (auto& d : devices_)
        if (d->opening_now()) d->abort_io();
    {
        // Callbacks already running on other threads end before the caller may go.
        std::unique_lock<std::mutex> lk(flight_m_);
        const int own = t_callback_depth;
        if (!flight_cv_.wait_for(lk, std::chrono::milliseconds(manager_timing().callback_wait_ms),
                                 [&] { return in_flight_ <= own; })) {
            TLOG(4, "", "TLinkManager::tlink_close") << "callbacks still running";
        }
    }
    if (search_.joinable()) {
        if (search_.get_id() == std::this_thread::get_id()) {
            search_.detach();  // a pass cannot wait for itself; only the owner closes this way
        } else {
            search_.join();
        }
    }
    TLOG(1, "", "TLinkManager::tlink_close") << "tlink_close after \"";
    if (power_) {
        try {
            power_->stop();
        } catch (...) {
            TLOG(4, "", "TLinkManager::tlink_close") << "Unhook failed ";
        }
        power_.reset();
    }
    close_devices();
}

int32_t TLinkManager::suspend_search() {
    running_ = 0;
    close_devices();
    return kSlots;
}

void TLinkManager::resume_search() { running_ = 1; }

void TLinkManager::on_power_broadcast(int event) {
    std::lock_guard<std::mutex> g(power_m_);
    if (event == kPowerSuspend) {
        TLOG(1, "", "TLinkManager::CallWndhookProc") << "msg=WM_POWERBROADCAST/PBT_APMSUSPEND, System is suspending operation";
        if (!suspended_) {
            suspended_ = true;
            resumed_ = false;
            suspend_search();
        }
    } else if (event == kPowerResume) {
        TLOG(1, "", "TLinkManager::CallWndhookProc") << "msg=WM_POWERBROADCAST/PBT_APMRESUMEAUTOMATIC";
        if (!resumed_) {
            suspended_ = false;
            resumed_ = true;
            resume_search();
        }
    }
}

int32_t TLinkManager::check_coder(int32_t coder) {
    return linebox::audio::is_checked_coder(coder) ? TLINK_OK : TLINK_ERR_CODER;
}

TLinkDevice& TLinkManager::device(int slot) { return *devices_[static_cast<size_t>(slot)]; }

TLinkDevice* TLinkManager::find(int32_t h) {
    for (auto& d : devices_)
        if (d->published_handle() == h) return d.get();
    return nullptr;
}

template <class F>
int32_t TLinkManager::per_box(const char* function, int32_t h, ModeRule rule, F&& call) {
    if (h == -1) return TLINK_ERR_HANDLE;
    if (rule == ModeRule::only2 && work_mode_.load() != 2) return TLINK_ERR_WORK_MODE;
    if (rule == ModeRule::not2 && work_mode_.load() == 2) return TLINK_ERR_WORK_MODE;
    try {
        TLinkDevice* d = find(h);
        if (!d) return TLINK_ERR_NO_DEVICE;
        return call(*d);
    } catch (...) {
        TLINK_TRACE_EXCEPTION(function);
        TLOG(5, function, function) << "发生异常";
        return TLINK_ERR_EXCEPTION;
    }
}

int32_t TLinkManager::get_line_state(int32_t h) {
    return per_box("tlink_get_line_state", h, ModeRule::any, [](TLinkDevice& d) { return d.line_state(); });
}
int32_t TLinkManager::record_file(int32_t h, const char* path, int32_t coder) {
    return per_box("tlink_record_file", h, ModeRule::not2, [&](TLinkDevice& d) { return d.tlink_record_file(path, coder); });
}
int32_t TLinkManager::record_stream(int32_t h, int32_t coder) {
    return per_box("tlink_record_stream", h, ModeRule::not2, [&](TLinkDevice& d) { return d.tlink_record_stream(coder); });
}
int32_t TLinkManager::stop_record(int32_t h) {
    return per_box("tlink_stop_record", h, ModeRule::any, [](TLinkDevice& d) { return d.tlink_stop_record(false); });
}
int32_t TLinkManager::set_volume(int32_t h, int32_t v) {
    return per_box("tlink_set_volume", h, ModeRule::any, [&](TLinkDevice& d) { return d.tlink_set_volume(v); });
}
int32_t TLinkManager::set_speaker_volume(int32_t h, int32_t v) {
    return per_box("tlink_set_Speakervolume", h, ModeRule::any, [&](TLinkDevice& d) { return d.tlink_set_Speakervolume(v); });
}
int32_t TLinkManager::get_hang_threshold(int32_t h) {
    return per_box("tlink_get_hang_threshold", h, ModeRule::only2, [](TLinkDevice& d) { return d.tlink_get_hang_threshold(); });
}
int32_t TLinkManager::set_hang_threshold(int32_t h, int32_t v) {
    return per_box("tlink_set_hang_threshold", h, ModeRule::any, [&](TLinkDevice& d) { return d.tlink_set_hang_threshold(v); });
}
int32_t TLinkManager::get_hookoff_threshold(int32_t h) {
    return per_box("tlink_get_hookoff_threshold", h, ModeRule::only2, [](TLinkDevice& d) { return d.tlink_get_hookoff_threshold(); });
}
int32_t TLinkManager::set_hookoff_threshold(int32_t h, int32_t v) {
    return per_box("tlink_set_hookoff_threshold", h, ModeRule::any, [&](TLinkDevice& d) { return d.tlink_set_hookoff_threshold(v); });
}
int32_t TLinkManager::stop_read_line_voltage(int32_t h) {
    return per_box("tlink_stop_read_line_voltage", h, ModeRule::any, [](TLinkDevice& d) {
        d.stop_read_line_voltage();
        return 0;
    });
}
int32_t TLinkManager::start_read_line_voltage(int32_t h) {
    return per_box("tlink_start_read_line_voltage", h, ModeRule::any, [](TLinkDevice& d) {
        d.start_read_line_voltage();
        return 0;
    });
}
int32_t TLinkManager::get_device_versionnum(int32_t h, float* version) {
    return per_box("tlink_get_device_versionnum", h, ModeRule::any, [&](TLinkDevice& d) { return d.get_device_versionnum(version); });
}
int32_t TLinkManager::play_file(int32_t h, const char* path) {
    return per_box("tlink_play_file", h, ModeRule::any, [&](TLinkDevice& d) { return d.tlink_play_file(path); });
}
int32_t TLinkManager::stop_play(int32_t h) {
    return per_box("tlink_stop_play", h, ModeRule::any, [](TLinkDevice& d) { return d.tlink_stop_play(); });
}
int32_t TLinkManager::play_pause(int32_t h) {
    return per_box("tlink_play_pause", h, ModeRule::any, [](TLinkDevice& d) { return d.tlink_play_pause(); });
}
int32_t TLinkManager::close_agc(int32_t h, uint8_t flag) {
    return per_box("tlink_close_agc", h, ModeRule::any, [&](TLinkDevice& d) { return d.tlink_close_agc(flag); });
}
int32_t TLinkManager::send_dtmf(int32_t h, const char* digits) {
    return per_box("tlink_send_dtmf", h, ModeRule::any, [&](TLinkDevice& d) { return d.tlink_send_dtmf(digits); });
}
int32_t TLinkManager::read_eeprom(int32_t h, uint8_t address, uint8_t* buffer, int32_t length) {
    return per_box("tlink_read_eeprom", h, ModeRule::only2, [&](TLinkDevice& d) { return d.read_eeprom(address, buffer, length); });
}
int32_t TLinkManager::read_eepromEx(int32_t h, uint8_t address, uint8_t* buffer, int32_t length) {
    return per_box("tlink_read_eepromEx", h, ModeRule::any, [&](TLinkDevice& d) { return d.read_eeprom_image(address, buffer, length); });
}
int32_t TLinkManager::write_eeprom(int32_t h, uint8_t address, const uint8_t* data, int32_t length) {
    return per_box("tlink_write_eeprom", h, ModeRule::any, [&](TLinkDevice& d) { return d.write_eeprom(address, data, length); });
}
int32_t TLinkManager::set_busy_info(int32_t h, const int32_t s[8]) {
    return per_box("tlink_set_busy_info", h, ModeRule::any, [&](TLinkDevice& d) {
        linebox::services::BusyInfo info;
        info.dual = s[0], info.freq1 = s[1], info.freq2 = s[2], info.on_blocks = s[3];
        info.off_blocks = s[4], info.tolerance = s[5], info.level = s[6], info.cycles = s[7];
        d.set_busy_info(info);
        return 0;
    });
}

}  // namespace tlink
