// Recording of calls and the call log: when a recording starts and stops, where its file goes,
// when a short one is thrown away, and the row each call writes and finishes.
#include <sndfile.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <set>

#include "plugin/call_line.hpp"
#include "plugin/qelvantopluginAPI.hpp"
#include "qv/calldb.hpp"

namespace qelvanto {

namespace {

// Names given to recordings that the library has not created yet, in every object of the
// module, so that two recordings started in the same second never share a file.
std::mutex g_names_m;
std::set<std::string> g_names;

// The planned name, or the first of name-1.wav, name-2.wav ... that no file has and no other
// recording is about to take ("" when none fits the RecordPath column). The caller gives the
// name back with release_name() once the library has created its file (or failed to).
std::string take_free_name(const std::string& planned) {
    if (planned.empty()) return {};
    const std::string stem = planned.substr(0, planned.size() - 4);  // without ".wav"
    for (int n = 0; n < 1000; ++n) {
        std::string name = n == 0 ? planned : stem + "-" + std::to_string(n) + ".wav";
        if (!fits_units(name, kRecordPathMax)) return {};
        {
            std::lock_guard<std::mutex> lk(g_names_m);
            if (!g_names.insert(name).second) continue;
        }
        struct stat st;
        if (::lstat(name.c_str(), &st) != 0) return name;  // nothing of that name yet
        std::lock_guard<std::mutex> lk(g_names_m);
        g_names.erase(name);
    }
    return {};
}

void release_name(const std::string& name) {
    if (name.empty()) return;
    std::lock_guard<std::mutex> lk(g_names_m);
    g_names.erase(name);
}

// True when the file is a sound file that a player reads with at least one sample in it.
bool readable_recording(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    sf_close(f);
    return info.frames > 0;
}

constexpr off_t kHeaderBytes = 58;  // the header of the coder the plug-in records with

}  // namespace

void CallLine::on_hook_off(Call& c, Steps& steps) {
    // An outgoing call is handled when its number is complete; a second off-hook (a hook
    // flash) keeps the recording that runs.
    if (!c.incoming || c.recording || !c.settings) return;
    c.start = qv::mono_now();
    if (c.settings->record_incoming) start_recording(c, steps);
}

void CallLine::on_line_idle(Call& c, Steps& steps) {
    if (c.recording) {
        stop_recording(c, steps);
    } else if (c.note_written && c.start) {
        // Answered without a recording: the length only. A call never answered keeps a bare row.
        update_call_note(c.row, call_seconds(c.start, qv::mono_now()), {}, false);
    }
    end_call(c);
}

void CallLine::finish_at_end(Call& c, Steps& steps) {
    // As if the line went idle now; a number still being keyed was never complete and gets
    // no row.
    on_line_idle(c, steps);
}

void CallLine::end_call(Call& c) {
    c.collector_count = 0;
    c.collecting = false;
    c.incoming = false;
    c.note_written = false;
    c.dialled_by_page = false;
    c.recording = false;
    c.box_gone = false;
    c.digits.clear();
    c.number_complete.reset();
    c.start.reset();
    c.settings.reset();
    ++c.generation;
    c.row.reset();
    c.rec.reset();
    cv_.notify_all();
}

std::string CallLine::make_recording_path(const Call& c) const {
    if (!c.settings) return {};  // never without the call's settings
    const time_t now = std::chrono::system_clock::to_time_t(qv::wall_now());
    struct tm t{};
    localtime_r(&now, &t);
    char day[32], file[32];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    std::snprintf(file, sizeof file, "%02d%02d%02d.wav", t.tm_hour, t.tm_min, t.tm_sec);
    std::string folder = c.settings->records_folder;
    if (folder.empty() || folder.back() != '/') folder += '/';
    std::string path = folder + day + "/" + file;
    // A path the RecordPath column cannot hold is not recorded to (never to a cut path).
    return fits_units(path, kRecordPathMax) ? path : std::string();
}

void CallLine::start_recording(Call& c, Steps& steps) {
    c.recording = true;
    auto rec = std::make_shared<Recording>();
    rec->planned = make_recording_path(c);
    c.rec = rec;
    steps.push_back([this, box = c.box, rec] {
        const std::string path = take_free_name(rec->planned);
        const int32_t r = path.empty() ? TLINK_ERR_CREATE_FILE : line_box().record_file(box, path.c_str(), 0);
        release_name(path);
        std::lock_guard<std::mutex> lk(m_);
        rec->path = path;
        rec->started = r == TLINK_OK;
        // On failure the flag stays set until the call ends, so no key of it starts a collector.
        fire("onmessagealert", rec->started ? "2" : "3");
    });
}

void CallLine::stop_recording(Call& c, Steps& steps) {
    c.recording = false;
    // Also after a start that failed: the library answers success when nothing records, and
    // the page hears the end of the recording as always.
    steps.push_back([this, box = c.box, rec = c.rec, row = c.row, start = c.start, end = qv::mono_now(),
                     settings = c.settings.value_or(Settings{})] {
        const int32_t r = line_box().stop_record(box);
        std::lock_guard<std::mutex> lk(m_);
        fire("onmessagealert", r == TLINK_OK ? "4" : "5");
        // A stop that failed (the file could not be written to the end, say) still ends the
        // call: the row gets its length, and the file only when it holds a recording.
        if (rec) recording_ended(rec, row, start, end, settings, r != TLINK_OK);
    });
}

void CallLine::recording_ended(const std::shared_ptr<Recording>& rec, const std::shared_ptr<Row>& row,
                               std::optional<qv::MonoTime> start, qv::MonoTime end, const Settings& settings,
                               bool check_file) {
    // No file was written: the row gets the call's length and never the name of a missing file.
    const std::string path = rec->started ? rec->path : std::string();
    const unsigned long seconds = call_seconds(start, end);
    const int limit = settings.short_call_limit;
    if (settings.auto_delete && limit >= 0 && seconds <= static_cast<unsigned long>(limit)) {
        if (!path.empty()) post([path] { std::remove(path.c_str()); });
        return;
    }
    update_call_note(row, seconds, path, check_file);
}

unsigned long CallLine::call_seconds(std::optional<qv::MonoTime> start, qv::MonoTime end) {
    if (!start || end <= *start) return 0;
    return static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::seconds>(end - *start).count());
}

// Both writes run on the worker, in order, with the values of the moment they were decided:
// the row's Date is when the call was logged, however long the store made the worker wait.
void CallLine::insert_call_note(Call& c) {
    c.note_written = true;
    c.row = std::make_shared<Row>();
    LogWrite w;
    w.row = c.row;
    w.insert = true;
    w.tel = c.number;
    w.type = c.incoming ? qv::calldb::kIncoming : qv::calldb::kOutgoing;
    w.date = qv::calldb::format_local(qv::wall_now());
    log_write(std::move(w));
}

void CallLine::update_call_note(const std::shared_ptr<Row>& row, unsigned long seconds, std::string path,
                                bool check_file) {
    if (!row) return;
    LogWrite w;
    w.row = row;
    w.duration = qv::calldb::format_duration(seconds);
    w.path = std::move(path);
    w.check_file = check_file && !w.path.empty();
    log_write(std::move(w));
}

void CallLine::log_write(LogWrite w) {
    bool start_drain = false;
    {
        std::lock_guard<std::mutex> lk(log_m_);
        log_.push_back(std::move(w));
        start_drain = !log_posted_;
        log_posted_ = true;
    }
    if (start_drain) post([this] { drain_log(); });
}

CallLine::Written CallLine::write(LogWrite& w) {
    qv::calldb::CallStore store(db_path());
    if (w.insert) {
        w.row->id = store.insert(w.tel, w.type, w.date);
        if (w.row->id) return Written::ok;
    } else {
        if (!w.row->id) return Written::failed;  // the row was not written: no other call's row is touched
        if (w.check_file) {
            w.check_file = false;  // once, not at every try
            if (!readable_recording(w.path)) {
                // Nothing a player could read: the row does not point at it, and a file
                // without a single sample is not kept either.
                struct stat st;
                if (::stat(w.path.c_str(), &st) == 0 && st.st_size <= kHeaderBytes) std::remove(w.path.c_str());
                w.path.clear();
            }
        }
        if (store.update(*w.row->id, w.duration, w.path)) return Written::ok;
    }
    return store.busy() ? Written::busy : Written::failed;
}

// The worker's part: the queued writes in order. A store held by another connection beyond
// its busy wait is tried again, with the worker's other tasks let in between, until the write
// goes through or the object goes.
void CallLine::drain_log() {
    for (;;) {
        LogWrite w;
        {
            std::lock_guard<std::mutex> lk(log_m_);
            if (log_.empty()) {
                log_posted_ = false;
                return;
            }
            w = log_.front();
        }
        const Written result = write(w);
        std::lock_guard<std::mutex> lk(log_m_);
        if (result != Written::busy) {
            log_.pop_front();
            continue;
        }
        log_.front() = w;  // what the first try settled (the file's check) holds for the next
        break;
    }
    {
        Lock lk(m_);
        cv_.wait_for(lk, qv::clock().real(std::chrono::seconds(1)), [this] { return shut_; });
        if (!shut_) {
            lk.unlock();
            if (env_.post && env_.post([this] { drain_log(); })) return;
        }
    }
    // The object goes (or its worker takes no more): what is left is lost, and said so.
    std::lock_guard<std::mutex> lk(log_m_);
    for (const LogWrite& w : log_)
        std::fprintf(stderr, "plug-in: Data.mdb stayed busy: %s was not written to the call log\n",
                     w.insert ? "a call's row" : "the end of a call");
    log_.clear();
    log_posted_ = false;
}

}  // namespace qelvanto
