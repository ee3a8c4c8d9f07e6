#include "linebox/device/tlink_device.hpp"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "harlo_tlink.h"
#include "linebox/audio/pairing.hpp"
#include "linebox/core/logger_file.hpp"
#include "linebox/services/port_ref.hpp"
#include "qv/clock.hpp"
#include "qv/dynlib.hpp"
#include "qv/fs.hpp"
#include "qv/paths.hpp"

namespace tlink {

// ---- tool object factory ----------------------------------------------------------------

namespace {

std::mutex g_factory_m;
bool g_factory_set = false;
create_harlo_tkit_fn g_factory = nullptr;

create_harlo_tkit_fn load_tool_library() {
    // Kept loaded: tool objects of it may outlive a device that was being torn down.
    static qv::DynLib lib;
    if (!lib.loaded() && !lib.open(qv::path_join(qv::this_module_dir(), "harlo_tkit.so"), true)) {
        TLOG(3, "", "tool_factory") << "harlo_tkit not loaded: " << lib.error();
        return nullptr;
    }
    auto* f = lib.function<IHarloTkit*(IBoxDevice*, int32_t)>("create_harlo_tkit");
    if (!f) {
        TLOG(3, "", "tool_factory") << "create_harlo_tkit missing: " << lib.error();
    }
    return f;
}

}  // namespace

create_harlo_tkit_fn tool_factory() {
    std::lock_guard<std::mutex> g(g_factory_m);
    if (!g_factory_set) {
        g_factory = load_tool_library();
        g_factory_set = true;
    }
    return g_factory;
}

void set_tool_factory(create_harlo_tkit_fn f) {
    std::lock_guard<std::mutex> g(g_factory_m);
    g_factory = f;
    g_factory_set = true;
}

void reset_tool_factory() {
    std::lock_guard<std::mutex> g(g_factory_m);
    g_factory_set = false;
    g_factory = nullptr;
}

CaptureKind capture_kind_for(int os_major_version) {
    return os_major_version > 5 ? CaptureKind::endpoint : CaptureKind::wave_in;
}

// ---- audio sub-objects ------------------------------------------------------------------

class TLinkDevice::Capture {
public:
    virtual ~Capture() = default;
    virtual linebox::audio::IMicrophone& mic() = 0;
    std::atomic<bool> started{false};
};

template <class Mic>
class TLinkDevice::CaptureOf final : public Mic, public TLinkDevice::Capture {
public:
    CaptureOf(TLinkDevice& d, qv::audio::Port* port, linebox::audio::LogFn log) : Mic(port, std::move(log)), d_(d) {}
    // Stopped here, while the frame handler below still exists.
    ~CaptureOf() override { this->mic_close(); }
    linebox::audio::IMicrophone& mic() override { return *this; }

protected:
    bool handle_record_wave(const std::uint8_t* frame, std::size_t length) override {
        d_.handle_record_wave(frame, length);
        return true;
    }

private:
    TLinkDevice& d_;
};

class TLinkDevice::Player final : public linebox::audio::AudioPlayDevice {
public:
    Player(TLinkDevice& d, qv::audio::Port* port, linebox::audio::LogFn log)
        : AudioPlayDevice(port, std::move(log)), d_(d) {}
    ~Player() override { wavClose(); }

protected:
    void handle_call_end() override { d_.handle_call_end(); }
    int current_line_state() override { return d_.hid_line_state_.load(); }

private:
    TLinkDevice& d_;
};

// ---- construction -----------------------------------------------------------------------

TLinkDevice::TLinkDevice(CaptureKind kind, qv::audio::Port* port) : recorder_(*this) {
    auto log = [this](int level, const std::string& text) { this->log(level, text); };
    if (kind == CaptureKind::endpoint)
        mic_ = std::make_unique<CaptureOf<linebox::audio::Vista_audio>>(*this, port, log);
    else
        mic_ = std::make_unique<CaptureOf<linebox::audio::AudioMicDevice>>(*this, port, log);
    mix_ = std::make_unique<linebox::services::MixingPort>(linebox::services::port_or_system(port));
    play_ = std::make_unique<Player>(*this, mix_.get(), log);
    file_ = std::make_unique<linebox::services::FilePlayer>(mix_.get(), log);
    pump_ = std::make_unique<PlayerEventPump>(*file_, [this](int code) { handle_play_event(code); });
    port_ = port;
    control_ = std::make_unique<linebox::services::DeviceControl>(
        box_link_, file_.get(), [this](const std::string& digits) { return play_->senddtmf(digits); },
        [this](int code, intptr_t p1) { safe_fire("TLinkDevice::DeviceControl", code, p1); }, log);
    MicCaptureLink::Hooks hooks;
    hooks.capturing = [this] { return capturing(); };
    hooks.restart = [this] {
        recorder_.clear_queue();
        start_capture();
    };
    hooks.alarm = [this] { safe_fire("TLinkDevice::reopen_audio_device", TLINK_EVENT_ALARM, 2, handle_.load()); };
    hooks.capture_name = [this] { return capture_name(); };
    capture_link_ = std::make_unique<MicCaptureLink>(*this, mic_->mic(), std::move(hooks));
    stall_ = std::make_unique<linebox::services::AudioStallCheck>(*capture_link_, log);
    if (auto f = tool_factory()) {
        try {
            tool_ = f(static_cast<::IBoxDevice*>(this), 0);
        } catch (...) {
            tool_ = nullptr;
        }
    }
}

TLinkDevice::~TLinkDevice() {
    // Every thread that can reach the tool object ends before it is released.
    try {
        tlink_close();
    } catch (...) {
        TLINK_TRACE_EXCEPTION("TLinkDevice::~TLinkDevice");
    }
    try {
        hid_close();
    } catch (...) {
        TLINK_TRACE_EXCEPTION("TLinkDevice::~TLinkDevice");
    }
    reap_read_thread();
    pump_.reset();
    control_.reset();
    file_.reset();
    mic_.reset();
    play_.reset();
    mix_.reset();
    if (tool_) {
        try {
            tool_->release();
        } catch (...) {
            TLINK_TRACE_EXCEPTION("TLinkDevice::~TLinkDevice");
        }
        tool_ = nullptr;
    }
    ring_count_ = 0;
}

std::string TLinkDevice::device_name() const {
    std::lock_guard<std::mutex> g(name_m_);
    return device_name_;
}

std::string TLinkDevice::capture_name() const {
    std::lock_guard<std::mutex> g(name_m_);
    return audio_name_;
}

bool TLinkDevice::path_in_use(const std::string& path) const {
    return handle_.load() != -1 && is_open() && device_path() == path;
}

bool TLinkDevice::capturing() const { return mic_ && mic_->started.load(); }

int TLinkDevice::audio_callback_num() { return stall_->frames(); }

int32_t TLinkDevice::published_handle() const {
    // The handle first: an open sets opening_ before the handle, so a new handle is never
    // seen without its open being seen too. The opening thread finds it earlier: the open's
    // own steps, and the events held back by an open that ends in a close (see raise).
    const int32_t h = handle_.load();
    if (opening_.load() && opener_.load() != std::this_thread::get_id()) return -1;
    return h;
}

void TLinkDevice::log(int level, const std::string& text) {
    const std::string name = device_name();
    TLOG(level, name.c_str(), "TLinkDevice") << text;
}

void TLinkDevice::fire_event(int32_t, intptr_t, intptr_t, intptr_t, intptr_t) {}

void TLinkDevice::safe_fire(const char* function, int32_t code, intptr_t p1, intptr_t p2, intptr_t p3) {
    try {
        raise(code, p1, p2, p3);
    } catch (...) {
        TLINK_TRACE_EXCEPTION(function);
        const std::string name = device_name();
        TLOG(5, name.c_str(), function) << "fire_event( " << code << ", ...) except!!!";
    }
}

// ---- events held during an open ----------------------------------------------------------

void TLinkDevice::raise(int32_t code, intptr_t p1, intptr_t p2, intptr_t p3) {
    {
        std::lock_guard<std::mutex> g(held_m_);
        if (holding_) {
            HeldEvent e{code, {p1, p2, p3}, {}, {}, {}};
            if (code == TLINK_EVENT_CALLER_ID) {
                const intptr_t ps[3] = {p1, p2, p3};
                for (int i = 0; i < 3; ++i) {
                    if (!ps[i]) continue;
                    e.text[i] = reinterpret_cast<const char*>(ps[i]);
                    e.has_text[i] = true;
                }
            } else if (code == TLINK_EVENT_VOICE_DATA && p1 && p2 > 0) {
                const auto* b = reinterpret_cast<const uint8_t*>(p1);
                e.data.assign(b, b + p2);
            }
            held_.push_back(std::move(e));
            return;
        }
    }
    fire_event(code, p1, p2, p3, 0);
}

void TLinkDevice::hold_events() {
    std::lock_guard<std::mutex> g(held_m_);
    holding_ = true;
}

void TLinkDevice::release_held_events() {
    // In order, each on this thread; what other threads raise meanwhile joins the queue, so
    // nothing overtakes a held event. Holding ends only with the queue empty.
    for (;;) {
        HeldEvent e;
        {
            std::lock_guard<std::mutex> g(held_m_);
            if (held_.empty()) {
                holding_ = false;
                return;
            }
            e = std::move(held_.front());
            held_.pop_front();
        }
        intptr_t p[3] = {e.p[0], e.p[1], e.p[2]};
        for (int i = 0; i < 3; ++i)
            if (e.has_text[i]) p[i] = reinterpret_cast<intptr_t>(e.text[i].c_str());
        if (!e.data.empty()) p[0] = reinterpret_cast<intptr_t>(e.data.data());
        try {
            fire_event(e.code, p[0], p[1], p[2], 0);
        } catch (...) {
            TLINK_TRACE_EXCEPTION("TLinkDevice::release_held_events");
            const std::string name = device_name();
            TLOG(5, name.c_str(), "TLinkDevice::release_held_events") << "fire_event( " << e.code << ", ...) except!!!";
        }
    }
}

void TLinkDevice::notice(int32_t code) {
    if (!tool_) return;
    try {
        tool_->line_notice(code);
    } catch (...) {
        TLINK_TRACE_EXCEPTION("TLinkDevice::notice");
    }
}

bool TLinkDevice::command(uint8_t cmd, uint8_t a1) {
    try {
        return write_cmd(box::kReportId, cmd, a1, 0);
    } catch (...) {
        TLINK_TRACE_EXCEPTION("TLinkDevice::command");
        return false;
    }
}

// ---- open and close ---------------------------------------------------------------------

void TLinkDevice::tlink_open(const char* path, std::unique_ptr<IHidConnection> conn, int handle, int work_mode) {
    std::lock_guard<std::recursive_mutex> op(op_m_);
    {
        std::lock_guard<std::mutex> g(name_m_);
        device_name_ = "tlink." + std::to_string(handle);
    }
    const std::string name = device_name();
    LOG::LogScope scope("TLinkDevice::tlink_open", name.c_str());
    clear_abort();
    // The caller hears of the box only once it answers calls on its handle: what the open
    // and the box's threads raise meanwhile (plug-in, idle line, alarms) is held back and
    // delivered in order as the open ends.
    hold_events();
    opener_ = std::this_thread::get_id();
    opening_ = true;
    // The owner aborts the opens it sees under way as it closes; one that had not begun
    // then sees the close here instead (both flags are sequentially consistent).
    if (owner_closing()) abort_io();
    struct Finish {
        TLinkDevice& d;
        ~Finish() {
            d.opening_ = false;  // published from here on
            d.opener_ = std::thread::id();
            d.release_held_events();
        }
    } finish{*this};
    try {
        tlink_stop_record(true);
        busy_.set_busy_info(linebox::services::BusyInfo{});
        busy_.reset();
        recorder_.reset_for_open();
        handle_ = handle;
        set_work_mode(work_mode);
        hid_line_state_ = 1;
        tmp_line_state_ = 1;
        state_elapsed_ms_ = 0;
        audio_check_ms_ = 0;
        closing_ = false;
        try {
            hid_open(path, std::move(conn), handle);
        } catch (...) {
            TLINK_TRACE_EXCEPTION("TLinkDevice::tlink_open");
        }
        // Unplugged during the dialogue (the unplug has closed the device already), or the
        // manager is closing: the rest of the open is of no use.
        if (handle_.load() == -1 || aborting()) return;
        set_default_Audio_device();
        tlink_set_volume(0);
        tlink_soft_hook_on();
        handle_line_reset();
        if (!is_unplugged() && work_mode != 2) {
            if (box::has_playback(firmware_version())) {
                tlink_set_Speakervolume(0);
                if (!play_->wavOpen(play_device_name, handle))
                    safe_fire("TLinkDevice::tlink_open", TLINK_EVENT_ALARM, 3, handle);
            }
            if (!mic_->mic().mic_open(capture_name(), handle))
                safe_fire("TLinkDevice::tlink_open", TLINK_EVENT_ALARM, 2, handle);
        }
        if (work_mode != 2 && !is_unplugged()) {
            recorder_.clear_queue();
            start_capture();
        }
    } catch (...) {
        TLINK_TRACE_EXCEPTION("TLinkDevice::tlink_open");
        throw;
    }
}

void TLinkDevice::tlink_close() {
    std::lock_guard<std::recursive_mutex> op(op_m_);
    if (handle_.load() == -1 && !is_open()) return;  // never opened, or closed already
    const std::string name = device_name();
    LOG::LogScope scope("TLinkDevice::tlink_close", name.c_str());
    // An open that ends in a close (the box pulled during the dialogue) delivers what it
    // held first, under the handle it was raised for.
    release_held_events();
    closing_ = true;
    // Whatever a step throws, the slot comes free.
    struct Free {
        TLinkDevice& d;
        ~Free() {
            d.handle_ = -1;
            d.closing_ = false;
        }
    } free_slot{*this};
    try {
        close_steps();
    } catch (...) {
        TLINK_TRACE_EXCEPTION("TLinkDevice::tlink_close");
        throw;
    }
}

void TLinkDevice::close_steps() {
    tlink_stop_record(false);
    if (handle_.load() != -1) {
        control_->stop_play();
        play_->stop_dtmf();
    }
    stop_capture();
    mic_->mic().mic_close();
    play_->wavClose();
    tlink_soft_hook_on();
    hid_close();
    hid_line_state_ = 0;
    tmp_line_state_ = 0;
    state_elapsed_ms_ = 0;
    control_->clear_dtmf_sending();
    {
        std::lock_guard<std::mutex> g(cid_m_);
        dtmf_caller_digits_.clear();
        cid_bytes_.clear();
    }
    const std::string name = device_name();
    TLOG(1, name.c_str(), "TLinkDevice::tlink_close") << "hid_line_state_=" << hid_line_state_.load();
    recorder_.clear_queue();
}

void TLinkDevice::start_capture() {
    if (mic_->mic().mic_start_record()) mic_->started = true;
}

void TLinkDevice::stop_capture() {
    mic_->mic().mic_stop_record();
    mic_->started = false;
}

bool TLinkDevice::pair_audio() {
    if (aborting()) return false;
    linebox::audio::PairingContext ctx;
    ctx.port = port_;
    ctx.query = [this](bool& mic, bool& play) {
        clear_muted_seen();
        uint8_t v = 0;
        bool ok = read_param(&v, box::kReportId, box::kParamMuteStatus, 0, 0);
        mic = mic_muted_seen();
        play = play_muted_seen();
        return ok;
    };
    ctx.log = [this](int level, const std::string& text) { log(level, text); };
    ctx.open_box_count = [] { return open_box_count.load(); };
    ctx.firmware = firmware_version();
    linebox::audio::PairedNames names;
    bool ok;
    if (linebox::audio::windows_major_version() > 5) {
        ok = linebox::audio::vista_part_audio_hid(ctx, names);
    } else {
        ok = linebox::audio::part_hid_audio(ctx, names) == 1;
    }
    mic_device_name = names.mic;
    play_device_name = names.play;
    // The capture name the read thread reopens by: set here, before that thread starts.
    {
        std::lock_guard<std::mutex> g(name_m_);
        audio_name_ = names.mic;
    }
    return ok;
}

void TLinkDevice::set_default_Audio_device() {
    std::vector<std::string> outputs;
    for (auto& e : linebox::services::port_or_system(port_).endpoints(qv::audio::Direction::playback))
        outputs.push_back(e.name);
    linebox::services::set_default_audio_device(outputs, play_device_name,
                                                linebox::services::system_default_device_store(),
                                                [this](int level, const std::string& text) { log(level, text); });
}

// ---- file playback --------------------------------------------------------------------------

// At open, after pairing and before the read thread starts.
bool TLinkDevice::init_playback() {
    file_->set_play_device_name(play_device_name);
    return file_->init() == 0;
}

void TLinkDevice::release_playback() { file_->close(); }

// hid_close has joined the read thread by now, so the descriptor it polls goes last.
void TLinkDevice::end_playback() { file_->close(); }

int TLinkDevice::extra_wait_fd() { return pump_ ? pump_->fd() : -1; }

void TLinkDevice::on_extra_wait_fd() {
    if (pump_) pump_->drain();
}

void TLinkDevice::handle_play_event(int code) {
    try {
        control_->handle_play_event(code);
    } catch (...) {
        TLINK_TRACE_EXCEPTION("TLinkDevice::handle_play_event");
    }
}

// ---- HID reports and the line state ------------------------------------------------------

void TLinkDevice::handle_hid_read(const uint8_t* report, size_t len) {
    const std::string name = device_name();
    try {
        if (len < 4) {
            TLOG(4, name.c_str(), "TLinkDevice::handle_hid_read") << "handle_hid_read error, datasize=" << len
                                                                  << " too small";
            return;
        }
        if (report[0] != box::kReportId) return;
        if (report[2] == box::kKindLine) {
            switch (report[1]) {
                case box::kLineHung: save_tmp_line_state(TLINK_LINE_HANG); break;
                case box::kLineReset: save_tmp_line_state(TLINK_LINE_RESET); break;
                case box::kLineRinging: save_tmp_line_state(TLINK_LINE_RINGING); break;
                case box::kLineOffHook: save_tmp_line_state(TLINK_LINE_HOOK_OFF); break;
                case box::kLineTick: tick(); break;
                default: break;
            }
        } else if (report[2] == box::kKindValue) {
            TLOG(1, name.c_str(), "TLinkDevice::handle_hid_read") << "voltage = " << int(report[1]);
            if (report[1] != 0 && !box::is_no_value(report[1]))
                safe_fire("TLinkDevice::handle_hid_read", TLINK_EVENT_LINE_VOLTAGE, report[1]);
            voltage_pause();
        }
    } catch (...) {
        TLINK_TRACE_EXCEPTION("TLinkDevice::handle_hid_read");
        TLOG(5, name.c_str(), "TLinkDevice::handle_hid_read") << "handle_hid_read() except!!!";
    }
}

void TLinkDevice::save_tmp_line_state(int32_t raw) {
    if (raw == tmp_line_state_.load()) return;
    tmp_line_state_ = raw;
    state_elapsed_ms_ = 0;
    const std::string name = device_name();
    if (::LOG::LogLine l{1, name.c_str(), "TLinkDevice::save_tmp_line_state"}; l) put_line_state(l.stream(), raw);
}

void TLinkDevice::tick() {
    state_elapsed_ms_ += 100;
    const int32_t hid = hid_line_state_.load(), tmp = tmp_line_state_.load();
    if (hid != tmp) {
        if (state_elapsed_ms_ >= 200) {
            state_elapsed_ms_ = 0;
            hid_line_state_ = tmp;
            switch (tmp) {
                case TLINK_LINE_RESET:
                    command(box::kCmdLineIdle);
                    handle_line_reset();
                    break;
                case TLINK_LINE_RINGING:
                    command(box::kCmdLineActive);
                    ++ring_count_;
                    handle_line_ringing();
                    break;
                case TLINK_LINE_HOOK_OFF:
                    command(box::kCmdLineActive);
                    ring_count_ = 0;
                    last_line_state_ = TLINK_LINE_HOOK_OFF;
                    handle_line_hook_off();
                    break;
                case TLINK_LINE_HANG:
                    ring_count_ = 0;
                    handle_line_hang();
                    break;
                default: break;
            }
        }
    } else if (last_line_state_.load() != hid) {
        if (last_line_state_.load() != TLINK_LINE_RINGING) {
            last_line_state_ = hid;
        } else if (state_elapsed_ms_ > 5999) {
            last_line_state_ = hid;
            state_elapsed_ms_ = 0;
            ring_count_ = 0;
            handle_ring_cancel();
            command(box::kCmdLineIdle);
        }
    }
    audio_check_ms_ += 100;
    if (audio_check_ms_ >= kAudioCheckMs) {
        stall_->check();
        audio_check_ms_ = 0;
    }
}

void TLinkDevice::handle_line_reset() {
    const std::string name = device_name();
    TLOG(1, name.c_str(), "TLinkDevice::handle_line_reset") << "++";
    notice(TKIT_NOTICE_LINE_RESET);
    safe_fire("TLinkDevice::handle_line_reset",
              last_line_state_.load() == TLINK_LINE_RINGING ? TLINK_EVENT_RING_IDLE : TLINK_EVENT_LINE_IDLE);
}

void TLinkDevice::handle_line_ringing() {
    const std::string name = device_name();
    TLOG(1, name.c_str(), "TLinkDevice::handle_line_ringing") << "++";
    {
        std::lock_guard<std::mutex> g(cid_m_);
        cid_complete_ = false;
    }
    notice(TKIT_NOTICE_RINGING);
    safe_fire("TLinkDevice::handle_line_ringing", TLINK_EVENT_LINE_RINGING);
    std::string digits;
    {
        std::lock_guard<std::mutex> g(cid_m_);
        digits.swap(dtmf_caller_digits_);
    }
    if (!digits.empty())
        safe_fire("TLinkDevice::handle_line_ringing", TLINK_EVENT_CALLER_ID, reinterpret_cast<intptr_t>(digits.c_str()));
    std::lock_guard<std::mutex> g(cid_m_);
    cid_bytes_.clear();
}

void TLinkDevice::handle_line_hook_off() {
    const std::string name = device_name();
    TLOG(1, name.c_str(), "TLinkDevice::handle_line_hook_off") << "++";
    notice(TKIT_NOTICE_HOOK_OFF);
    safe_fire("TLinkDevice::handle_line_hook_off", TLINK_EVENT_LINE_HOOK_OFF);
    std::lock_guard<std::mutex> g(cid_m_);
    cid_bytes_.clear();
}

void TLinkDevice::handle_line_hang() {
    const std::string name = device_name();
    TLOG(1, name.c_str(), "TLinkDevice::handle_line_hang") << "++";
    notice(TKIT_NOTICE_HANG);
    {
        std::lock_guard<std::mutex> g(cid_m_);
        dtmf_caller_digits_.clear();
    }
    try {
        raise(TLINK_EVENT_LING_HANG, 0, 0, 0);
    } catch (...) {
        TLINK_TRACE_EXCEPTION("TLinkDevice::handle_line_hang");
        TLOG(5, name.c_str(), "TLinkDevice::handle_line_hang") << "fire_event( TLINK_EVENT_LING_HANG, ... ) except!!!";
    }
    // The recording ends with the line whatever the event did: its file is finished.
    try {
        tlink_stop_record(false);
    } catch (...) {
        TLINK_TRACE_EXCEPTION("TLinkDevice::handle_line_hang");
    }
    std::lock_guard<std::mutex> g(cid_m_);
    cid_bytes_.clear();
}

void TLinkDevice::handle_ring_cancel() {
    const std::string name = device_name();
    TLOG(1, name.c_str(), "TLinkDevice::handle_ring_cancel") << "++";
    notice(TKIT_NOTICE_RING_CANCEL);
    safe_fire("TLinkDevice::handle_ring_cancel", TLINK_EVENT_RING_CANCEL);
    std::lock_guard<std::mutex> g(cid_m_);
    cid_bytes_.clear();
}

void TLinkDevice::handle_plug_in() {
    const std::string name = device_name();
    TLOG(1, name.c_str(), "TLinkDevice::handle_plug_in") << "++";
    if (get_work_mode() != 2) notice(TKIT_NOTICE_PLUG_IN);
    safe_fire("TLinkDevice::handle_plug_in", TLINK_EVENT_PLUG_IN);
}

void TLinkDevice::handle_plug_out() {
    const std::string name = device_name();
    TLOG(1, name.c_str(), "TLinkDevice::handle_plug_out") << "++";
    const int32_t h = handle_.load();
    notice(TKIT_NOTICE_PLUG_OUT);
    {
        std::lock_guard<std::mutex> g(cid_m_);
        dtmf_caller_digits_.clear();
    }
    if (h != -1) safe_fire("TLinkDevice::handle_plug_out", TLINK_EVENT_PLUG_OUT);
    // A close running on another thread finishes the job (it waits for this thread).
    std::unique_lock<std::recursive_mutex> op(op_m_, std::defer_lock);
    while (!op.try_lock()) {
        if (closing_.load()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (closing_.load()) return;
    try {
        tlink_close();
    } catch (...) {
        TLINK_TRACE_EXCEPTION("TLinkDevice::handle_plug_out");
    }
}

// ---- soft hook ----------------------------------------------------------------------------

int32_t TLinkDevice::tlink_soft_hook_off() {
    if (!box::has_soft_hook(firmware_version())) return TLINK_ERR_SYSTEM;
    const std::string name = device_name();
    int32_t r = TLINK_OK;
    if (!command(box::kCmdPlaybackOn)) {
        r = TLINK_ERR_SYSTEM;
        TLOG(4, name.c_str(), "TLinkDevice::tlink_soft_hook_off") << "error";
    }
    TLOG(1, name.c_str(), "TLinkDevice::tlink_soft_hook_off") << "++";
    notice(TKIT_NOTICE_HOOK_OFF);
    ring_count_ = 0;
    command(box::kCmdLineActive);
    std::lock_guard<std::mutex> g(cid_m_);
    cid_bytes_.clear();
    return r;
}

int32_t TLinkDevice::tlink_soft_hook_on() {
    if (!box::has_soft_hook(firmware_version())) return TLINK_ERR_SYSTEM;
    const std::string name = device_name();
    int32_t r = TLINK_OK;
    if (!command(box::kCmdPlaybackOff)) {
        r = TLINK_ERR_SYSTEM;
        TLOG(4, name.c_str(), "TLinkDevice::tlink_soft_hook_on") << "error";
    }
    TLOG(1, name.c_str(), "TLinkDevice::tlink_soft_hook_on") << "++";
    notice(TKIT_NOTICE_LINE_RESET);
    command(box::kCmdLineIdle);
    return r;
}

// ---- caller number and DTMF keys -----------------------------------------------------------

void TLinkDevice::handld_dtmf_code(int16_t code) {
    const std::string name = device_name();
    TLOG(1, name.c_str(), "TLinkDevice::handld_dtmf_code") << "(" << code << ") dtmf_sending_=" << dtmf_sending();
    if (dtmf_sending()) return;
    char key;
    if (code == TKIT_KEY_STAR) {
        key = '*';
    } else if (code == TKIT_KEY_HASH) {
        key = '#';
    } else if (code >= 0 && code <= 9) {
        key = static_cast<char>('0' + code);
        if (hid_line_state_.load() != TLINK_LINE_HOOK_OFF) {
            std::lock_guard<std::mutex> g(cid_m_);
            dtmf_caller_digits_ += key;
            return;
        }
    } else {
        return;
    }
    safe_fire("TLinkDevice::handld_dtmf_code", TLINK_EVENT_DTMF_DOWN, key);
}

void TLinkDevice::handld_cid_reset() {
    std::lock_guard<std::mutex> g(cid_m_);
    cid_complete_ = false;
    cid_bytes_.clear();
}

void TLinkDevice::handld_cid_byte(uint8_t byte) {
    std::vector<uint8_t> msg;
    {
        std::lock_guard<std::mutex> g(cid_m_);
        if (cid_complete_) return;
        // Caller-ID bytes are personal data: traced at the lowest level only.
        const std::string name = device_name();
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", byte);
        TLOG(0, name.c_str(), "TLinkDevice::handld_cid_byte") << "( " << hex << " )";
        cid_bytes_.push_back(byte);
        if (cid_bytes_.size() < 3) return;
        // Type, length L, L bytes of content and the checksum byte that makes the sum 0.
        const size_t whole = size_t{3} + cid_bytes_[1];
        if (cid_bytes_.size() < whole) return;
        cid_complete_ = true;
        msg.swap(cid_bytes_);
    }
    parse_cid_message(std::move(msg));
}

namespace {

char digit_of(uint8_t b) {
    char c = static_cast<char>((b & 0x0F) | 0x30);
    return c > '9' ? '?' : c;
}

char number_char(uint8_t b) { return (b == 'P' || b == 'O') ? static_cast<char>(b) : digit_of(b); }

}  // namespace

void TLinkDevice::parse_cid_message(std::vector<uint8_t> msg) {
    const std::string name = device_name();
    uint8_t sum = 0;
    for (uint8_t b : msg) sum = static_cast<uint8_t>(sum + b);
    if (sum != 0) {
        // Line noise: a message whose checksum fails is no caller number.
        TLOG(3, name.c_str(), "TLinkDevice::handld_cid_byte") << "caller-ID checksum failed, message dropped";
        return;
    }
    const size_t L = msg[1];
    const size_t end = 2 + L;  // the content; the checksum byte follows it
    std::string number, datetime, cname;
    if (L > 0) {
        if (msg[0] == 4) {
            for (size_t i = 2; i < end && i < 10; ++i) datetime += digit_of(msg[i]);
            for (size_t i = 10; i < end; ++i) number += number_char(msg[i]);
        } else if (msg[0] == 128) {
            size_t i = 2;
            while (i < end) {
                const uint8_t t = msg[i];
                if (i + 1 >= end) break;
                const size_t n = msg[i + 1];
                const size_t from = i + 2, to = std::min(from + n, end);
                if (t == 1) {
                    for (size_t k = from; k < to; ++k) datetime += digit_of(msg[k]);
                    i = from + n;
                } else if (t == 2) {
                    for (size_t k = from; k < to; ++k) number += number_char(msg[k]);
                    i = from + n;
                } else if (t == 3) {
                    // The called number, not the caller's: kept out of the caller number.
                    i = from + n;
                } else if (t == 4) {
                    if (from < to) {
                        const uint8_t r = msg[from];
                        number = r == 'P' ? "P" : r == 'O' ? "O" : r == 'Q' ? "Q" : "";
                    }
                    break;
                } else if (t == 7) {
                    for (size_t k = from; k < to; ++k) cname += static_cast<char>(msg[k]);
                    i = from + n;
                } else {
                    // A parameter of another type (the reason for an absent name, say) is
                    // passed over whole, so that a number after it is still read.
                    i = from + n;
                }
            }
        }
    }
    if (number.empty() || datetime.empty()) {
        TLOG(0, name.c_str(), "TLinkDevice::handld_cid_byte") << "row cid data: "
                                                              << make_hex_dump(msg.data(), int32_t(msg.size()), 1, 0);
    }
    if (dtmf_sending()) {
        control_->clear_dtmf_sending();
        try {
            play_->stop_dtmf();
        } catch (...) {
            TLINK_TRACE_EXCEPTION("TLinkDevice::handld_cid_byte");
        }
    }
    bool digits_pending;
    {
        std::lock_guard<std::mutex> g(cid_m_);
        digits_pending = !dtmf_caller_digits_.empty();
    }
    if (!digits_pending)
        safe_fire("TLinkDevice::handld_cid_byte", TLINK_EVENT_CALLER_ID, reinterpret_cast<intptr_t>(number.c_str()),
                  reinterpret_cast<intptr_t>(datetime.c_str()), reinterpret_cast<intptr_t>(cname.c_str()));
}

void TLinkDevice::handld_crypt_error() {
    const std::string name = device_name();
    TLOG(5, name.c_str(), "TLinkDevice::handld_crypt_error") << "TLINK_EVENT_DEVICE_ERROR  crypt_error except!!!";
    safe_fire("TLinkDevice::handld_crypt_error", TLINK_EVENT_DEVICE_ERROR, 4);
}

// ---- frames -------------------------------------------------------------------------------

void TLinkDevice::handle_record_wave(const uint8_t* frame, size_t length) {
    const std::string name = device_name();
    try {
        int16_t s[160];
        const size_t n = std::min<size_t>(length / 2, 160);
        std::memcpy(s, frame, n * 2);
        for (size_t i = 0; i < n; ++i) {
            if (busy_.feed(s + i, 1)) {
                TLOG(1, name.c_str(), "TLinkDevice::handle_record_wave") << "TLINK_EVENT_DEVICE_BUSY_TONE NOW!!!";
                safe_fire("TLinkDevice::handle_record_wave", TLINK_EVENT_DEVICE_BUSY_TONE);
            }
        }
        stall_->count_frame();
        recorder_.tool_and_record(frame, length, [this](uint8_t* f, size_t len) {
            if (!tool_) return;
            try {
                tool_->process(reinterpret_cast<int16_t*>(f), static_cast<int32_t>(len));
            } catch (...) {
                TLINK_TRACE_EXCEPTION("TLinkDevice::handle_tool_wav");
            }
        });
    } catch (...) {
        TLINK_TRACE_EXCEPTION("TLinkDevice::handle_record_wave");
    }
}

void TLinkDevice::voice_data(const uint8_t* bytes, size_t count) {
    safe_fire("TLinkDevice::voice_data", TLINK_EVENT_VOICE_DATA, reinterpret_cast<intptr_t>(bytes),
              static_cast<intptr_t>(count));
}

// ---- recording, playback and settings -------------------------------------------------------

int32_t TLinkDevice::tlink_record_file(const char* path, int32_t coder) { return recorder_.record_file(path, coder); }
int32_t TLinkDevice::tlink_record_stream(int32_t coder) { return recorder_.record_stream(coder); }
int32_t TLinkDevice::tlink_stop_record(bool stop_capture) { return recorder_.stop_record(stop_capture); }

int32_t TLinkDevice::tlink_close_agc(int32_t flag) {
    recorder_.set_agc_closed((flag & 0xFF) != 0);
    return 0;
}

int32_t TLinkDevice::tlink_set_volume(int32_t volume) { return control_->set_volume(volume); }
int32_t TLinkDevice::tlink_set_Speakervolume(int32_t volume) { return control_->set_speaker_volume(volume); }
int32_t TLinkDevice::tlink_get_hang_threshold() { return control_->get_hang_threshold(); }
int32_t TLinkDevice::tlink_set_hang_threshold(int32_t value) {
    return control_->set_hang_threshold(static_cast<uint8_t>(value));
}
int32_t TLinkDevice::tlink_get_hookoff_threshold() { return control_->get_hookoff_threshold(); }
int32_t TLinkDevice::tlink_set_hookoff_threshold(int32_t value) {
    return control_->set_hookoff_threshold(static_cast<uint8_t>(value));
}
int32_t TLinkDevice::tlink_send_dtmf(const char* digits) { return control_->send_dtmf(digits ? digits : ""); }
void TLinkDevice::handle_call_end() { control_->handle_call_end(); }

// File playback into the line joins the device with its player; until then the calls keep
// the firmware rules and fail.
int32_t TLinkDevice::tlink_play_file(const char* path) { return control_->play_file(path ? path : ""); }
int32_t TLinkDevice::tlink_stop_play() { return control_->stop_play(); }
int32_t TLinkDevice::tlink_play_pause() { return control_->play_pause(); }

int32_t TLinkDevice::read_eeprom(uint8_t address, uint8_t* buffer, int32_t length) {
    if (!buffer || length < 1 || length > 8) return TLINK_ERR_PARAM;
    return eeprom_read(address, buffer, length) ? 0 : -1;
}

int32_t TLinkDevice::read_eeprom_image(uint8_t address, uint8_t* buffer, int32_t length) {
    if (!buffer || length < 1) return TLINK_ERR_PARAM;
    return eeprom_image_read(address, buffer, length) ? 0 : -1;
}

int32_t TLinkDevice::write_eeprom(uint8_t address, const uint8_t* data, int32_t length) {
    if (!data || length < 1 || length > 8) return TLINK_ERR_PARAM;
    return eeprom_write(address, data, length);
}

void TLinkDevice::set_busy_info(const linebox::services::BusyInfo& info) {
    const std::string name = device_name();
    TLOG(1, name.c_str(), "TLinkDevice::set_busy_info") << "++";
    busy_.set_busy_info(info);
}

}  // namespace tlink
