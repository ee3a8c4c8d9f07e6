#pragma once
// The telephone lines as the plug-in follows them: the line boxes' events turned into page
// events, the caller alert, the digits of a number dialled on a telephone, the recording of
// answered calls and one call-log row per call.
//
// Each box has a call of its own (number, flags, start, recording, row, digits), so calls on
// two boxes run side by side, each recorded from and stopped on its own box. The page's
// events carry no box; each call's events come in that call's order.
//
// Every transition of a call is decided under one lock, whether it comes from the line box's
// threads, the digit collector, the page's Autodial or the object's end, so that back-to-back
// calls give one row each and the recording flag always ends with the call. What the line box
// is asked to do about it (start or stop a recording) runs after that lock is released, with
// the box's own step lock held, so the steps of one box keep the order they were decided in
// and one box never waits for another's files. The slow work a transition brings (the call
// log's writes, the alert sound, the window flash, the removal of a short recording) goes to
// the object's worker, which runs it in order outside every lock: a store held by another
// program delays a row (it is tried again until it is written or the object goes), never the
// line. The lock is never held while the line box is asked to send digits (it reports them
// back on the same thread).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
    // Dials on the session's box when its line is off hook; a number longer than the field is
    // refused.
    void autodial(const std::string& number);
    int32_t line_state();
    TLINK_HANDLE box_handle() const { return env_.box ? env_.box() : -1; }
    // The object goes: ends the digit collector and finishes every call it tracks (the length
    // so far, the recording stopped and named in the row); after it, nothing is fired and no
    // event acts. The line box must still be open.
    void shutdown();

    // What a test may look at between events: the call of one box.
    struct State {
        std::string number;
        bool incoming = false, dialled_by_page = false, note_written = false, recording = false, collecting = false;
        int collector_count = 0;
        std::string record_path;  // the file of the call's recording, once its start was tried
    };
    State state(TLINK_HANDLE box) const;

private:
    using Lock = std::unique_lock<std::mutex>;
    using Clock = std::chrono::steady_clock;

    // The call's row, filled in by the worker when its insert has run (read only there).
    struct Row {
        std::optional<long long> id;
    };
    // One recording of a call; its fields are set by the box's steps.
    struct Recording {
        std::string planned;   // folder, day, hhmmss.wav, as the start of the recording names it
        std::string path;      // the file written (planned, or with a suffix when that was taken)
        bool started = false;  // the library accepted it
    };
    // The current call of one box.
    struct Call {
        explicit Call(TLINK_HANDLE b) : box(b) {}
        const TLINK_HANDLE box;
        std::mutex steps;  // held from a decision to the end of the library steps it brings
        std::string number;
        bool incoming = false;
        bool dialled_by_page = false;
        bool note_written = false;
        bool recording = false;
        bool collecting = false;
        bool box_gone = false;  // unplugged while its number was being keyed
        int collector_count = 0;
        std::string digits;  // keys not yet taken by the collector
        std::optional<Clock::time_point> number_complete;  // without a further key by then
        bool reading_settings = false;
        std::optional<qv::MonoTime> start;
        std::optional<Settings> settings;  // taken when the call started
        unsigned long generation = 0;      // counts the calls, so that a late step knows its own
        std::shared_ptr<Row> row;          // the row this call wrote
        std::shared_ptr<Recording> rec;    // its recording, while the recording flag is set
    };
    // What the library is asked to do once a decision is made (run without the lock).
    using Steps = std::vector<std::function<void()>>;

    // One write of the call log, done by the worker in the order they were decided.
    struct LogWrite {
        std::shared_ptr<Row> row;
        bool insert = false;
        std::string tel, type, date;   // the insert's values
        std::string duration, path;    // the update's values
        bool check_file = false;       // name the file only when it holds a readable recording
    };
    enum class Written { ok, failed, busy };

    Call& call_of(TLINK_HANDLE box);  // with the lock
    void fire(const char* event, const std::string& text);
    void post(std::function<void()> task);
    void run(Steps& steps);

    void on_plug_in(Call& c);
    void on_plug_out(Call& c);
    void on_caller_id(Call& c, const char* number, Settings settings);
    void on_dtmf(Call& c, char key);
    void on_ring_cancel(Call& c);
    void on_hook_off(Call& c, Steps& steps);
    void on_line_idle(Call& c, Steps& steps);
    void finish_at_end(Call& c, Steps& steps);
    void end_call(Call& c);  // clears every flag and field of the box's call
    void collector_main();
    void complete_dialled_number(Lock& lk, Call& c);
    void complete(Call& c, Steps& steps);
    void append_digit(Call& c, char key);

    void insert_call_note(Call& c);
    void update_call_note(const std::shared_ptr<Row>& row, unsigned long seconds, std::string path, bool check_file);
    std::string make_recording_path(const Call& c) const;
    void start_recording(Call& c, Steps& steps);
    void stop_recording(Call& c, Steps& steps);
    // The recording ended (stopped, or the box went with it): the call's row and the file.
    void recording_ended(const std::shared_ptr<Recording>& rec, const std::shared_ptr<Row>& row,
                         std::optional<qv::MonoTime> start, qv::MonoTime end, const Settings& settings,
                         bool check_file);
    static unsigned long call_seconds(std::optional<qv::MonoTime> start, qv::MonoTime end);
    std::string db_path() const { return env_.module_dir + "Data.mdb"; }

    void log_write(LogWrite w);
    void drain_log();
    Written write(LogWrite& w);

    const Env env_;

    mutable std::mutex m_;
    std::condition_variable cv_;
    bool shut_ = false;
    std::map<TLINK_HANDLE, std::unique_ptr<Call>> calls_;  // never erased: steps hold them
    std::unique_ptr<AlertSound> own_sound_;  // the worker's alone
    std::thread collector_;

    std::mutex log_m_;  // the call log's queue; taken after m_ when both are held
    std::deque<LogWrite> log_;
    bool log_posted_ = false;  // a drain of the queue is with the worker
};

// The callback handed to tlink_open: acts on the object that CurrentApi designates.
int32_t OnLineBoxMessage(TLINK_HANDLE handle, int32_t code, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4);

}  // namespace qelvanto
