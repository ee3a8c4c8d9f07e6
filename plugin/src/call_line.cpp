#include "plugin/call_line.hpp"

#include "plugin/qelvantopluginAPI.hpp"
#include "qv/callsettings.hpp"
#include "qv/text.hpp"

namespace qelvanto {

CallLine::CallLine(Env env) : env_(std::move(env)) {}

CallLine::~CallLine() { shutdown(); }

void CallLine::shutdown() {
    std::vector<Call*> calls;
    {
        std::lock_guard<std::mutex> lk(m_);
        if (shut_) return;
        shut_ = true;
        for (auto& [box, c] : calls_) calls.push_back(c.get());
    }
    cv_.notify_all();
    if (collector_.joinable()) collector_.join();
    // Each call ends here as at its line's idle: a step of its box that runs still finishes
    // first. Nothing is fired any more; the rows are the worker's to write before it ends.
    for (Call* c : calls) {
        std::lock_guard<std::mutex> steps_lock(c->steps);
        Steps steps;
        {
            std::lock_guard<std::mutex> lk(m_);
            finish_at_end(*c, steps);
        }
        run(steps);
    }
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
    // With the lock: once the object goes, its page hears nothing more.
    if (!shut_ && env_.fire) env_.fire(event, text);
}

void CallLine::run(Steps& steps) {
    for (auto& step : steps) step();
    steps.clear();
}

CallLine::Call& CallLine::call_of(TLINK_HANDLE box) {
    auto& c = calls_[box];
    if (!c) c = std::make_unique<Call>(box);
    return *c;
}

CallLine::State CallLine::state(TLINK_HANDLE box) const {
    std::lock_guard<std::mutex> lk(m_);
    auto it = calls_.find(box);
    if (it == calls_.end()) return State{};
    const Call& c = *it->second;
    return State{c.number,     c.incoming,   c.dialled_by_page, c.note_written,
                 c.recording,  c.collecting, c.collector_count, c.rec ? c.rec->path : std::string()};
}

void CallLine::on_event(TLINK_HANDLE handle, int32_t code, intptr_t p1) {
    switch (code) {
    case TLINK_EVENT_PLUG_IN:
    case TLINK_EVENT_PLUG_OUT:
    case TLINK_EVENT_LINE_HOOK_OFF:
    case TLINK_EVENT_RING_CANCEL:
    case TLINK_EVENT_CALLER_ID:
    case TLINK_EVENT_DTMF_DOWN:
    case TLINK_EVENT_LINE_IDLE: break;
    default: return;  // busy tone and the rest change nothing here
    }
    // A caller number starts a call: its settings are read before any lock is taken.
    std::optional<Settings> settings;
    if (code == TLINK_EVENT_CALLER_ID) settings = read_settings();
    Call* c;
    {
        std::lock_guard<std::mutex> lk(m_);
        if (shut_) return;
        c = &call_of(handle);
    }
    std::lock_guard<std::mutex> steps_lock(c->steps);
    Steps steps;
    {
        std::lock_guard<std::mutex> lk(m_);
        if (shut_) return;
        switch (code) {
        case TLINK_EVENT_PLUG_IN: on_plug_in(*c); break;
        case TLINK_EVENT_PLUG_OUT: on_plug_out(*c); break;
        case TLINK_EVENT_LINE_HOOK_OFF: on_hook_off(*c, steps); break;
        case TLINK_EVENT_RING_CANCEL: on_ring_cancel(*c); break;
        case TLINK_EVENT_CALLER_ID: on_caller_id(*c, reinterpret_cast<const char*>(p1), std::move(*settings)); break;
        case TLINK_EVENT_DTMF_DOWN: on_dtmf(*c, static_cast<char>(p1 & 0xFF)); break;
        case TLINK_EVENT_LINE_IDLE: on_line_idle(*c, steps); break;
        }
    }
    run(steps);
}

void CallLine::on_plug_in(Call&) {
    // The session keeps the box's handle.
    fire("onmessagealert", "0");
}

void CallLine::on_plug_out(Call& c) {
    fire("onmessagealert", "1");
    c.note_written = false;
    // The library closes the box and with it the recording: the file ends here, and so does
    // the call, so that no flag of it outlives the box. A number still being keyed gets its
    // row when the digit time-out completes it.
    if (c.recording) {
        c.recording = false;
        // The library finished the file: the row names it when it holds a recording.
        if (c.rec && c.rec->started) update_call_note(c.row, call_seconds(c.start, qv::mono_now()), c.rec->path, true);
        c.rec.reset();
    }
    if (c.collecting)
        c.box_gone = true;
    else
        end_call(c);
}

void CallLine::on_caller_id(Call& c, const char* text, Settings settings) {
    // The sound and the flash come from the worker: the page hears of the call at once.
    post([this, path = env_.module_dir + "Alert.wav"] {
        AlertSound* sound = alert_sound_override();
        if (!sound) {
            if (!own_sound_) own_sound_ = make_alert_sound();
            sound = own_sound_.get();
        }
        sound->play(path);
    });

    c.settings = std::move(settings);
    std::string number = text ? qv::gbk_to_utf8(text) : std::string();
    if (c.settings->sub_prefix && !number.empty()) {
        size_t n = 1;  // one whole character
        while (n < number.size() && (static_cast<unsigned char>(number[n]) & 0xC0) == 0x80) ++n;
        number.erase(0, n);
    }
    c.number = std::string(cut_utf8(number, kNumberMax));
    if (env_.window) {
        const uintptr_t window = env_.window();
        post([window] { window_flasher().flash(window); });
    }
    fire("onphonecallalert", c.number);
    c.incoming = true;
    insert_call_note(c);
}

void CallLine::on_dtmf(Call& c, char key) {
    fire("oninputpassword", std::string(1, key));
    if (c.incoming || c.recording) return;
    if (c.collector_count == 0) {
        c.collecting = true;
        c.collector_count = 1;
        c.digits.clear();
        c.number_complete.reset();
        if (!c.dialled_by_page) c.number.clear();
        if (!collector_.joinable()) collector_ = std::thread([this] { collector_main(); });
    }
    // Once the number is complete, later keys of the call are only passed to the page.
    if (c.collecting) {
        c.digits.push_back(key);
        cv_.notify_all();
    }
}

void CallLine::on_ring_cancel(Call& c) {
    if (!c.recording) c.incoming = false;
    c.note_written = false;
}

void CallLine::append_digit(Call& c, char key) {
    if (c.dialled_by_page) return;  // Autodial stored the whole number already
    if (c.number.size() < kNumberMax) c.number.push_back(key);
}

// One collector per object, serving the calls of every box: it takes each key once and ends
// a number after the digit timeout without a key. The line going idle ends its call at once.
// A call's settings are read here when its first key arrives, outside the lock.
void CallLine::collector_main() {
    Lock lk(m_);
    while (!shut_) {
        const auto now = Clock::now();
        std::optional<Clock::time_point> wake;
        Call* due = nullptr;
        Call* unread = nullptr;
        for (auto& [box, ptr] : calls_) {
            Call& c = *ptr;
            if (!c.collecting) continue;
            if (!c.settings) {
                if (!c.reading_settings) unread = &c;
                continue;
            }
            if (!c.digits.empty()) {
                for (char key : c.digits) append_digit(c, key);
                c.digits.clear();
                c.number_complete = now + qv::clock().real(env_.digit_timeout);
            }
            if (!c.number_complete) c.number_complete = now + qv::clock().real(env_.digit_timeout);
            if (*c.number_complete <= now) {
                due = &c;
                break;
            }
            if (!wake || *c.number_complete < *wake) wake = c.number_complete;
        }
        if (unread) {
            Call& c = *unread;
            const unsigned long call = c.generation;
            c.reading_settings = true;
            lk.unlock();
            Settings settings = read_settings();
            lk.lock();
            c.reading_settings = false;
            if (call == c.generation && c.collecting) c.settings = std::move(settings);
            continue;
        }
        if (due) {
            complete_dialled_number(lk, *due);
            continue;
        }
        if (wake)
            cv_.wait_until(lk, *wake);
        else
            cv_.wait(lk);
    }
}

// The number of c is complete. Its box's step lock comes first, so the lock is let go and the
// call looked at again once both are held.
void CallLine::complete_dialled_number(Lock& lk, Call& c) {
    const unsigned long call = c.generation;
    lk.unlock();
    std::unique_lock<std::mutex> steps_lock(c.steps);
    lk.lock();
    if (shut_ || call != c.generation || !c.collecting || !c.digits.empty() || !c.number_complete ||
        *c.number_complete > Clock::now())
        return;
    c.collecting = false;
    Steps steps;
    complete(c, steps);
    if (steps.empty()) return;
    lk.unlock();
    run(steps);
    steps_lock.unlock();
    lk.lock();
}

void CallLine::complete(Call& c, Steps& steps) {
    c.start = qv::mono_now();
    insert_call_note(c);
    if (c.box_gone) {
        // Keyed on a box that has been unplugged since: the row, and the call ends with it.
        end_call(c);
        return;
    }
    if (c.settings && c.settings->record_outgoing) start_recording(c, steps);
}

void CallLine::autodial(const std::string& number) {
    if (number.size() > kNumberMax) return;  // the field holds no more; never cut a number to dial
    const TLINK_HANDLE box = box_handle();
    if (line_box().get_line_state(box) != TLINK_LINE_HOOK_OFF) return;
    {
        std::lock_guard<std::mutex> lk(m_);
        if (shut_) return;
        Call& c = call_of(box);
        c.dialled_by_page = true;
        c.number = number;
    }
    // The library reports each digit back as a key event on this thread.
    line_box().send_dtmf(box, number.c_str());
}

int32_t CallLine::line_state() { return line_box().get_line_state(box_handle()); }

}  // namespace qelvanto
