#pragma once
// A temporary program folder for the call-log program: Data.mdb, Config.ini, a Records
// folder with recording files; and the boxes the scripted UI back end showed.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qv/calldb.hpp"
#include "qv/clock.hpp"
#include "qv/fs.hpp"
#include "qv/ini.hpp"
#include "qvtest/fixed_clock.hpp"
#include "qvtest/temp_dir.hpp"

namespace calllog_test {

struct ProgramFolder {
    std::string root;  // a temporary folder that holds the program folder and nothing else
    std::string path;  // the program folder, root/Dialwise (no trailing '/')
    ProgramFolder() { make(); }
    ~ProgramFolder() { qvtest::remove_tree(root); }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;
    // Starts again on a new, empty program folder.
    void renew() {
        qvtest::remove_tree(root);
        make();
    }

    std::string file(const std::string& name) const { return path + "/" + name; }
    std::string db() const { return file("Data.mdb"); }
    std::string ini() const { return file("Config.ini"); }
    qv::calldb::CallStore store() const { return qv::calldb::CallStore(db()); }

    void set(const char* key, const std::string& value) const { qv::ini_set_string(ini(), "Parameter", key, value); }
    std::string key(const char* name) const { return qv::ini_get_string(ini(), "Parameter", name, "<none>"); }

    // A file with some bytes, its folders made.
    std::string make_file(const std::string& full_path, const std::string& bytes = "RIFF....WAVE") const {
        qv::make_dirs(qv::dir_name(full_path));
        qv::write_file_atomic(full_path, bytes);
        return full_path;
    }
    std::string recording(const std::string& name) const { return make_file(file("Records/" + name)); }

    // One finished call; its Id.
    long long call(const std::string& tel, const std::string& type, const std::string& date,
                   std::optional<std::string> duration = std::nullopt, const std::string& record_path = "") const {
        auto s = store();
        auto id = s.insert(tel, type, date);
        if (!id) throw std::runtime_error(s.error());
        if (duration) s.update(*id, *duration, record_path);
        return *id;
    }
    size_t rows() const {
        auto r = store().list();
        return r ? r->size() : 0;
    }

private:
    void make();
};

inline void ProgramFolder::make() {
    root = qvtest::make_temp_dir("qvcalllog");
    if (root.empty()) throw std::runtime_error("no temporary folder");
    path = root + "/Dialwise";
    qv::make_dirs(path);
    std::string err;
    if (!qv::calldb::CallStore::create(db(), false, &err)) throw std::runtime_error(err);
}

// The boxes of the scripted back end (QV_UI=script:FILE, set for the whole test program).
struct Box {
    std::string caption, text;
    int answer;
};

inline std::string script_file() {
    const char* ui = std::getenv("QV_UI");
    std::string v = ui ? ui : "";
    return v.rfind("script:", 0) == 0 ? v.substr(7) : std::string();
}

inline std::vector<Box> read_boxes(const std::string& log_file) {
    std::vector<Box> out;
    std::istringstream in(qv::read_file(log_file).value_or(""));
    std::string line;
    while (std::getline(in, line)) {
        Box b;
        size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        b.caption = line.substr(0, t1);
        b.text = line.substr(t1 + 1, t2 - t1 - 1);
        b.answer = std::atoi(line.substr(t2 + 1).c_str());
        out.push_back(b);
    }
    return out;
}

// Gives the next boxes these answers ("ok", "cancel", ...; "" for the default button) and
// marks where the boxes of this step begin.
class Boxes {
public:
    Boxes() : file_(script_file()) { answer({}); }
    void answer(const std::vector<std::string>& answers) {
        seen_ = read_boxes(file_ + ".log").size();
        std::string text;
        for (size_t i = 0; i < seen_; ++i) text += "\n";
        for (auto& a : answers) text += a + "\n";
        qv::write_file_atomic(file_, text);
    }
    // The boxes shown since the last answer().
    std::vector<Box> shown() const {
        auto all = read_boxes(file_ + ".log");
        return std::vector<Box>(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
    }

private:
    std::string file_;
    size_t seen_ = 0;
};

// A wall clock fixed at a local date-time (the store's now()).
using qvtest::FixedClock;

}  // namespace calllog_test
