// Recording of calls and the call log: when a recording starts and stops, where its file goes,
// when a short one is thrown away, and the row each call writes and finishes.
#include <time.h>

#include <cstdio>

#include "plugin/call_line.hpp"
#include "plugin/qelvantopluginAPI.hpp"
#include "qv/calldb.hpp"

namespace qelvanto {

void CallLine::on_hook_off(TLINK_HANDLE handle) {
    // An outgoing call is handled when its number is complete; a second off-hook (a hook
    // flash) keeps the recording that runs.
    if (!incoming_ || recording_ || !settings_) return;
    call_start_ = qv::mono_now();
    if (settings_->record_incoming) {
        make_recording_path();
        start_recording(handle);
    }
}

void CallLine::on_line_idle(TLINK_HANDLE handle) {
    if (recording_) {
        stop_recording(handle);
    } else if (note_written_ && call_start_) {
        // Answered without a recording: the length only. A call never answered keeps a bare row.
        record_path_.clear();
        update_call_note(call_seconds(qv::mono_now()));
    }
    end_call();
}

void CallLine::on_box_gone() {
    // The library closed the box and with it the recording: the file ends here, and so does
    // the call, so that no flag of it outlives the box.
    if (recording_) {
        recording_ = false;
        if (recording_started_ && call_start_) update_call_note(call_seconds(qv::mono_now()));
        recording_started_ = false;
    }
    end_call();
}

void CallLine::end_call() {
    collector_count_ = 0;
    collecting_ = false;
    incoming_ = false;
    note_written_ = false;
    dialled_by_page_ = false;
    digits_.clear();
    call_start_.reset();
    settings_.reset();
    ++call_number_;
    row_.reset();
    record_path_.clear();
    cv_.notify_all();
}

void CallLine::make_recording_path() {
    record_path_.clear();
    if (!settings_) return;  // never without the call's settings
    const time_t now = std::chrono::system_clock::to_time_t(qv::wall_now());
    struct tm t{};
    localtime_r(&now, &t);
    char day[32], file[32];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    std::snprintf(file, sizeof file, "%02d%02d%02d.wav", t.tm_hour, t.tm_min, t.tm_sec);
    std::string folder = settings_->records_folder;
    if (folder.empty() || folder.back() != '/') folder += '/';
    std::string path = folder + day + "/" + file;
    // A path the RecordPath column cannot hold is not recorded to (never to a cut path).
    record_path_ = fits_units(path, kRecordPathMax) ? path : std::string();
}

void CallLine::start_recording(TLINK_HANDLE handle) {
    recording_ = true;
    recording_started_ = false;
    const int32_t r = record_path_.empty() ? TLINK_ERR_CREATE_FILE
                                           : line_box().record_file(handle, record_path_.c_str(), 0);
    if (r == TLINK_OK) {
        recording_started_ = true;
        fire("onmessagealert", "2");
    } else {
        // The flag stays set until the call ends, so no key of this call starts a collector.
        fire("onmessagealert", "3");
    }
}

void CallLine::stop_recording(TLINK_HANDLE handle) {
    recording_ = false;
    const qv::MonoTime end = qv::mono_now();
    const bool started = recording_started_;
    recording_started_ = false;
    // Also after a start that failed: the library answers success when nothing records, and
    // the page hears the end of the recording as always.
    if (line_box().stop_record(handle) != TLINK_OK) {
        fire("onmessagealert", "5");
        return;
    }
    fire("onmessagealert", "4");
    // No file was written: the row gets the call's length and never the name of a missing file.
    if (!started) record_path_.clear();
    const unsigned long seconds = call_seconds(end);
    const int limit = settings_ ? settings_->short_call_limit : 0;
    if (settings_ && settings_->auto_delete && limit >= 0 && seconds <= static_cast<unsigned long>(limit)) {
        if (started) post([path = record_path_] { std::remove(path.c_str()); });
        return;
    }
    update_call_note(seconds);
}

unsigned long CallLine::call_seconds(qv::MonoTime end) const {
    if (!call_start_ || end <= *call_start_) return 0;
    return static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::seconds>(end - *call_start_).count());
}

// Both writes run on the worker, in order, with the values of the moment they were decided:
// the row's Date is when the call was logged, however long the store made the worker wait.
void CallLine::insert_call_note() {
    note_written_ = true;
    row_ = std::make_shared<Row>();
    post([row = row_, db = db_path(), tel = number_,
          type = std::string(incoming_ ? qv::calldb::kIncoming : qv::calldb::kOutgoing),
          date = qv::calldb::format_local(qv::wall_now())] {
        qv::calldb::CallStore store(db);
        row->id = store.insert(tel, type, date);
    });
}

void CallLine::update_call_note(unsigned long seconds) {
    if (!row_) return;
    post([row = row_, db = db_path(), duration = qv::calldb::format_duration(seconds), path = record_path_] {
        if (!row->id) return;  // the row was not written: no other call's row is touched
        qv::calldb::CallStore store(db);
        store.update(*row->id, duration, path);
    });
}

}  // namespace qelvanto
