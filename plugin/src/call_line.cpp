#include "plugin/call_line.hpp"

#include "plugin/qelvantopluginAPI.hpp"
#include "qv/callsettings.hpp"
#include "qv/text.hpp"

namespace qelvanto {

CallLine::CallLine(Env env) : env_(std::move(env)) {}

CallLine::~CallLine() { shutdown(); }

void CallLine::shutdown() {
    {
        std::lock_guard<std::mutex> lk(m_);
        shut_ = true;
    }
    cv_.notify_all();
    if (collector_.joinable()) collector_.join();
    // The sound stays until the object goes: the worker may still be asked to play it.
}

CallLine::Settings CallLine::read_settings() const {
    qv::calldb::RecordingSettings keys(env_.config_path, env_.module_dir);
    Settings s;
    s.record_incoming = keys.enable_record();
    s.record_outgoing = keys.enable_record2();
    s.auto_delete = keys.auto_delete_seconds();
    s.short_call_limit = keys.seconds();
    s.sub_prefix = keys.is_sub_prefixion();
    s.records_folder = keys.records_folder();
    return s;
}

void CallLine::post(std::function<void()> task) {
    if (env_.post) env_.post(std::move(task));
}

void CallLine::fire(const char* event, const std::string& text) {
    if (env_.fire) env_.fire(event, text);
}

CallLine::State CallLine::state() const {
    std::lock_guard<std::mutex> lk(m_);
    return State{number_,      incoming_,       dialled_by_page_, note_written_,
                 recording_,   collecting_,     collector_count_, record_path_};
}

void CallLine::on_event(TLINK_HANDLE handle, int32_t code, intptr_t p1) {
    // A caller number starts a call: its settings are read before the lock is taken.
    std::optional<Settings> settings;
    if (code == TLINK_EVENT_CALLER_ID) settings = read_settings();
    std::lock_guard<std::mutex> lk(m_);
    if (shut_) return;
    switch (code) {
    case TLINK_EVENT_PLUG_IN: on_plug_in(handle); break;
    case TLINK_EVENT_PLUG_OUT: on_plug_out(); break;
    case TLINK_EVENT_LINE_HOOK_OFF: on_hook_off(handle); break;
    case TLINK_EVENT_RING_CANCEL: on_ring_cancel(); break;
    case TLINK_EVENT_CALLER_ID: on_caller_id(reinterpret_cast<const char*>(p1), std::move(*settings)); break;
    case TLINK_EVENT_DTMF_DOWN: on_dtmf(static_cast<char>(p1 & 0xFF)); break;
    case TLINK_EVENT_LINE_IDLE: on_line_idle(handle); break;
    default: break;  // busy tone and the rest change nothing here
    }
}

void CallLine::on_plug_in(TLINK_HANDLE) {
    // The session keeps the box's handle.
    fire("onmessagealert", "0");
}

void CallLine::on_plug_out() {
    fire("onmessagealert", "1");
    note_written_ = false;
    on_box_gone();
}

void CallLine::on_caller_id(const char* text, Settings settings) {
    // The sound and the flash come from the worker: the page hears of the call at once.
    post([this, path = env_.module_dir + "Alert.wav"] {
        AlertSound* sound = alert_sound_override();
        if (!sound) {
            if (!own_sound_) own_sound_ = make_alert_sound();
            sound = own_sound_.get();
        }
        sound->play(path);
    });

    settings_ = std::move(settings);
    std::string number = text ? qv::gbk_to_utf8(text) : std::string();
    if (settings_->sub_prefix && !number.empty()) {
        size_t n = 1;  // one whole character
        while (n < number.size() && (static_cast<unsigned char>(number[n]) & 0xC0) == 0x80) ++n;
        number.erase(0, n);
    }
    number_ = std::string(cut_utf8(number, kNumberMax));
    if (env_.window) {
        const uintptr_t window = env_.window();
        post([window] { window_flasher().flash(window); });
    }
    fire("onphonecallalert", number_);
    incoming_ = true;
    insert_call_note();
}

void CallLine::on_dtmf(char key) {
    fire("oninputpassword", std::string(1, key));
    if (incoming_ || recording_) return;
    if (collector_count_ == 0) {
        collecting_ = true;
        collector_count_ = 1;
        digits_.clear();
        if (!dialled_by_page_) number_.clear();
        if (!collector_.joinable()) collector_ = std::thread([this] { collector_main(); });
    }
    // Once the number is complete, later keys of the call are only passed to the page.
    if (collecting_) {
        digits_.push_back(key);
        cv_.notify_all();
    }
}

void CallLine::on_ring_cancel() {
    if (!recording_) incoming_ = false;
    note_written_ = false;
}

void CallLine::append_digit(char key) {
    if (dialled_by_page_) return;  // Autodial stored the whole number already
    if (number_.size() < kNumberMax) number_.push_back(key);
}

// One collector per object, serving each call in turn: it takes every key once and ends the
// number after the digit timeout without a key. The line going idle ends its call at once.
// The call's settings are read here when its first key arrives, outside the lock.
void CallLine::collector_main() {
    Lock lk(m_);
    while (!shut_) {
        if (!collecting_) {
            cv_.wait(lk);
            continue;
        }
        if (!settings_) {
            const unsigned long call = call_number_;
            lk.unlock();
            Settings settings = read_settings();
            lk.lock();
            if (call == call_number_ && collecting_) settings_ = std::move(settings);
            continue;
        }
        for (char key : digits_) append_digit(key);
        digits_.clear();
        const auto deadline = std::chrono::steady_clock::now() + qv::clock().real(env_.digit_timeout);
        const bool woken = cv_.wait_until(lk, deadline, [this] { return shut_ || !collecting_ || !digits_.empty(); });
        if (woken) continue;
        collecting_ = false;
        complete_dialled_number();
    }
}

void CallLine::complete_dialled_number() {
    call_start_ = qv::mono_now();
    insert_call_note();
    if (settings_ && settings_->record_outgoing) {
        make_recording_path();
        start_recording(box_handle());
    }
}

void CallLine::autodial(const std::string& number) {
    if (number.size() > kNumberMax) return;  // the field holds no more; never cut a number to dial
    const TLINK_HANDLE box = box_handle();
    if (line_box().get_line_state(box) != TLINK_LINE_HOOK_OFF) return;
    {
        std::lock_guard<std::mutex> lk(m_);
        if (shut_) return;
        dialled_by_page_ = true;
        number_ = number;
    }
    // The library reports each digit back as a key event on this thread.
    line_box().send_dtmf(box, number.c_str());
}

int32_t CallLine::line_state() { return line_box().get_line_state(box_handle()); }

}  // namespace qelvanto
