// Lays out the call log's files for a program folder: an empty Data.mdb with its table and,
// when asked, a Config.ini with the default settings (the POS library's KEY:VALUE lines on top,
// then the recording keys). The programs themselves never create Data.mdb.
//   initdb [--replace] [--config Config.ini] Data.mdb
#include <cstdio>
#include <cstring>
#include <string>

#include "qv/calldb.hpp"
#include "qv/callsettings.hpp"
#include "qv/fs.hpp"
#include "qv/ini.hpp"

namespace {

// The POS library's settings as the plug-in's settings dialog shows them by default.
const qv::KvLines kPosDefaults = {
    {"APPNAME", "P602LXMIS-T"}, {"TIMEOUT", "30"}, {"COMPORT", "COM1"}, {"POSTYPE", "COMPOS"}, {"PAPERS", "2"}};

std::string default_config() {
    using namespace qv::calldb;
    std::string text = qv::kv_with_block("", kPosDefaults);
    for (const IntKey& k : kIntKeys) {
        text = qv::ini_with_value(text, kSection, k.name, std::to_string(k.def));
        if (std::strcmp(k.name, kDays.name) == 0)  // the folder after the age, as the settings window lists them
            text = qv::ini_with_value(text, kSection, kRecordsDirectory, kRecordsDirectoryDefault);
    }
    return text;
}

int usage() {
    std::fprintf(stderr, "usage: initdb [--replace] [--config Config.ini] Data.mdb\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool replace = false;
    std::string config, db;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--replace")
            replace = true;
        else if (a == "--config" && i + 1 < argc)
            config = argv[++i];
        else if (!a.empty() && a[0] != '-' && db.empty())
            db = a;
        else
            return usage();
    }
    if (db.empty()) return usage();
    std::string err;
    if (!qv::calldb::CallStore::create(db, replace, &err)) {
        std::fprintf(stderr, "initdb: %s\n", err.c_str());
        return 1;
    }
    if (!config.empty()) {
        qv::FileLock lock(config + ".lock");
        if (replace || !qv::file_exists(config)) {
            if (!lock.locked() || !qv::write_file_atomic(config, default_config(), &err)) {
                std::fprintf(stderr, "initdb: %s: %s\n", config.c_str(), err.c_str());
                return 1;
            }
        }
    }
    return 0;
}
