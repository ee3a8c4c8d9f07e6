// Settings files are outside input: any text must read without a fault, and the writers
// must change only what they are asked to change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qv/ini.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* keys[] = {"Seconds", "Days", "RecordsDirectory", "APPNAME"};

    // Setting one key: it reads back, every other key reads as before.
    std::string set = qv::ini_with_value(text, "Parameter", "Seconds", "42");
    check(qv::ini_find(set, "PARAMETER", "seconds") == std::string("42"));
    for (int i = 1; i < 4; ++i) check(qv::ini_find(set, "Parameter", keys[i]) == qv::ini_find(text, "Parameter", keys[i]));
    qv::ini_parse_int(text);

    // Rewriting the KEY:VALUE block: the block reads first, no profile key changes.
    qv::KvLines block = {{"APPNAME", "A"}, {"TIMEOUT", "30"}};
    std::string kv = qv::kv_with_block(text, block);
    qv::KvLines back = qv::kv_parse(kv);
    check(back.size() >= 2 && back[0] == block[0] && back[1] == block[1]);
    for (const char* k : keys) check(qv::ini_find(kv, "Parameter", k) == qv::ini_find(text, "Parameter", k));
    check(qv::kv_with_block(kv, block) == kv);

    qv::ini_without_section(text, "Parameter");
    qv::ini_with_value(text, "Parameter", "Days", std::nullopt);
    return 0;
}
