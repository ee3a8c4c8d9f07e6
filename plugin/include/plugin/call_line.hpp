#pragma once
// The telephone line as the plug-in follows it: the line box's events turned into page
// events, the caller alert, the digits of a number dialled on the telephone, the recording of
// answered calls and one call-log row per call.
//
// Every transition of the current call is decided under one lock, whether it comes from the
// line box's threads, the digit collector or the page's Autodial, so that back-to-back calls
// give one row each and the recording flag always ends with the call. The slow work that a
// transition brings (the call log's insert and update, the alert sound, the window flash, the
// removal of a short recording) is handed to the object's worker, which runs it in order
// outside every lock: a store held by another program delays a row, never the line. The
// recording itself starts and stops on the deciding thread, with the settings the call took
// when it started. The lock is never held while the line box is asked to send digits (it
// reports them back on the same thread).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "plugin/call_services.hpp"
#include "qv/clock.hpp"

namespace qelvanto {

inline constexpr size_t kNumberMax = 19;    // characters of the number field
inline constexpr size_t kRecordPathMax = 259;

class CallLine {
public:
    struct Env {
        std::string module_dir;   // ends with '/': Data.mdb and Alert.wav lie here
        std::string config_path;  // Config.ini, section Parameter, read when a call starts
        std::function<void(const std::string& event, const std::string& text)> fire;
        std::function<uintptr_t()> window;  // the plug-in window (0: none)
        // Hands slow work to the worker (false: refused, the object is going).
        std::function<bool(std::function<void()>)> post;
        std::function<TLINK_HANDLE()> box;  // the box that last reported itself plugged in
        std::chrono::milliseconds digit_timeout{6000};
    };

    // The keys of Config.ini that one call uses, read once when it starts: a change saved
    // meanwhile applies to the next call.
    struct Settings {
        bool record_incoming = true, record_outgoing = true, auto_delete = false, sub_prefix = false;
        int short_call_limit = 10;
        std::string records_folder;
    };
    Settings read_settings() const;

    explicit CallLine(Env env);
    ~CallLine();
    CallLine(const CallLine&) = delete;
    CallLine& operator=(const CallLine&) = delete;

    // One event of the line box, on whichever thread the library fires it.
    void on_event(TLINK_HANDLE handle, int32_t code, intptr_t p1);
    // Dials when the line is off hook; a number longer than the field is refused.
    void autodial(const std::string& number);
    int32_t line_state();
    TLINK_HANDLE box_handle() const { return env_.box ? env_.box() : -1; }
    // Ends the digit collector and the sound; after it, nothing is fired and no event acts.
    void shutdown();

    // What a test may look at between events.
    struct State {
        std::string number;
        bool incoming, dialled_by_page, note_written, recording, collecting;
        int collector_count;
        std::string record_path;
    };
    State state() const;

private:
    using Lock = std::unique_lock<std::mutex>;
    void fire(const char* event, const std::string& text);
    void on_plug_in(TLINK_HANDLE handle);
    void on_plug_out();
    void on_caller_id(const char* number, Settings settings);
    void on_dtmf(char key);
    void on_ring_cancel();
    void on_hook_off(TLINK_HANDLE handle);
    void on_line_idle(TLINK_HANDLE handle);
    void on_box_gone();
    void end_call();  // clears every flag and field of the current call
    void collector_main();
    void complete_dialled_number();
    void post(std::function<void()> task);
    void append_digit(char key);

    void insert_call_note();
    void update_call_note(unsigned long seconds);
    void make_recording_path();
    void start_recording(TLINK_HANDLE handle);
    void stop_recording(TLINK_HANDLE handle);
    unsigned long call_seconds(qv::MonoTime end) const;
    std::string db_path() const { return env_.module_dir + "Data.mdb"; }

    // The call's row, filled in by the worker when its insert has run (read only there).
    struct Row {
        std::optional<long long> id;
    };

    const Env env_;

    mutable std::mutex m_;
    std::condition_variable cv_;
    bool shut_ = false;
    std::string number_;
    bool incoming_ = false;
    bool dialled_by_page_ = false;
    bool note_written_ = false;
    bool recording_ = false;
    bool recording_started_ = false;  // the library accepted the recording
    bool collecting_ = false;
    int collector_count_ = 0;
    std::string digits_;               // keys not yet taken by the collector
    std::optional<qv::MonoTime> call_start_;
    std::optional<Settings> settings_;  // taken when the call started
    unsigned long call_number_ = 0;      // counts the calls, so that a late step knows its own
    std::shared_ptr<Row> row_;           // the row this call wrote
    std::string record_path_;
    std::unique_ptr<AlertSound> own_sound_;  // the worker's alone
    std::thread collector_;
};

// The callback handed to tlink_open: acts on the object that CurrentApi designates.
int32_t OnLineBoxMessage(TLINK_HANDLE handle, int32_t code, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4);

}  // namespace qelvanto
