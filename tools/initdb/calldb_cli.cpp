// The call-log store from the command line (demo and checks): every command goes through
// the same store the plug-in and the call-log program use.
//   calldb DB insert TEL TYPE [DATE]        prints the new Id (DATE defaults to now)
//   calldb DB finish ID DURATION RECORDPATH
//   calldb DB finish-newest TEL DURATION RECORDPATH
//   calldb DB list [--from DAY] [--to DAY] [--tel TEXT] [--type TEXT]
//   calldb DB purge DAYS                    prints the count of removed rows
//   calldb DB delete ID
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qv/calldb.hpp"
#include "qv/clock.hpp"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: calldb DB insert TEL TYPE [DATE] | finish ID DURATION PATH | "
                 "finish-newest TEL DURATION PATH | list [--from DAY] [--to DAY] [--tel T] [--type T] | "
                 "purge DAYS | delete ID\n");
    return 2;
}

bool parse_id(const char* s, long long& out) {
    char* end = nullptr;
    out = std::strtoll(s, &end, 10);
    return end && *end == '\0' && end != s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    qv::calldb::CallStore store(argv[1]);
    std::string cmd = argv[2];
    auto failed = [&] {
        std::fprintf(stderr, "calldb: %s\n", store.error().c_str());
        return 1;
    };
    if (cmd == "insert" && (argc == 5 || argc == 6)) {
        std::string date = argc == 6 ? argv[5] : qv::calldb::format_local(qv::wall_now());
        auto id = store.insert(argv[3], argv[4], date);
        if (!id) return failed();
        std::printf("%lld\n", *id);
        return 0;
    }
    if (cmd == "finish" && argc == 6) {
        long long id;
        if (!parse_id(argv[3], id)) return usage();
        return store.update(id, argv[4], argv[5]) ? 0 : failed();
    }
    if (cmd == "finish-newest" && argc == 6) return store.update_newest(argv[3], argv[4], argv[5]) ? 0 : failed();
    if (cmd == "list") {
        qv::calldb::CallFilter f;
        bool filtered = false;
        for (int i = 3; i < argc; i += 2) {
            if (i + 1 >= argc) return usage();
            std::string opt = argv[i], val = argv[i + 1];
            if (opt == "--from")
                f.from_day = val;
            else if (opt == "--to")
                f.to_day = val;
            else if (opt == "--tel")
                f.tel_contains = val;
            else if (opt == "--type")
                f.type = val;
            else
                return usage();
            filtered = true;
        }
        auto rows = store.list(filtered ? &f : nullptr);
        if (!rows) return failed();
        for (const auto& r : *rows)
            std::printf("%lld\t%s\t%s\t%s\t%s\t%s\n", r.id, r.type.c_str(), r.tel.c_str(), r.date.c_str(),
                        r.duration.c_str(), r.record_path.c_str());
        return 0;
    }
    if (cmd == "purge" && argc == 4) {
        int n = store.purge(std::atoi(argv[3]));
        if (n < 0) return failed();
        std::printf("%d\n", n);
        return 0;
    }
    if (cmd == "delete" && argc == 4) {
        long long id;
        if (!parse_id(argv[3], id)) return usage();
        return store.remove(id) ? 0 : failed();
    }
    return usage();
}
