// Outside text reaching the object runtime: class registry files and text converted to numbers.
// Any input must parse without a fault; a writer must keep every line it does not change; a
// value converted to text must convert back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qv/com.hpp"
#include "qv/fs.hpp"

using namespace qv::com;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

char g_dir[] = "/tmp/qvcom-fuzz-XXXXXX";

void remove_dir() {
    std::string f = std::string(g_dir) + "/classes";
    std::remove(f.c_str());
    std::remove((f + ".lock").c_str());
    std::remove(g_dir);
}

const std::string& registry_file() {
    static const std::string path = [] {
        check(mkdtemp(g_dir) != nullptr);
        std::atexit(remove_dir);
        std::string p = std::string(g_dir) + "/classes";
        setenv("QV_COM_REGISTRY", p.c_str(), 1);
        return p;
    }();
    return path;
}

void fuzz_registry(const std::string& text) {
    const std::string& path = registry_file();
    check(qv::write_file_atomic(path, text));
    for (const ClassRecord& r : registry_list()) {
        check(qv::is_absolute(r.path));
        ClassRecord found;
        check(registry_find(r.clsid, found));
        if (!r.progid.empty()) check(registry_find_progid(r.progid, found));
    }
    // Removing a class that is not there keeps the text (lines end with LF afterwards).
    constexpr CLSID absent = make_guid("{00000000-0000-0000-0000-00000000F00D}");
    bool listed = false;
    for (const ClassRecord& r : registry_list()) listed = listed || r.clsid == absent;
    if (listed) return;
    check(registry_remove({&absent, 1}) == S_OK);
    std::string want = text;
    if (!want.empty() && want.back() != '\n') want += '\n';
    check(qv::read_file(path).value_or("") == want);
}

void fuzz_text(const std::string& text) {
    GUID g{};
    if (parse_guid(text, g)) {
        GUID back{};
        check(parse_guid(format_guid(g), back) && back == g);
    }
    Variant src = Variant::str(text);
    for (VARTYPE vt : {VT_I2, VT_I4, VT_UI1, VT_R4, VT_R8, VT_CY, VT_BOOL}) {
        Variant v;
        if (FAILED(VariantChangeType(&v, &src, 0, vt))) continue;
        Variant s, again;
        check(VariantChangeType(&s, &v, 0, VT_BSTR) == S_OK);
        check(VariantChangeType(&again, &s, 0, vt) == S_OK && again.vt == vt);
        switch (vt) {
        case VT_I2: check(again.iVal == v.iVal); break;
        case VT_I4: check(again.lVal == v.lVal); break;
        case VT_UI1: check(again.bVal == v.bVal); break;
        case VT_R4: check(again.fltVal == v.fltVal); break;
        case VT_R8: check(again.dblVal == v.dblVal); break;
        case VT_CY: check(again.cyVal.int64 == v.cyVal.int64); break;
        case VT_BOOL: check(again.boolVal == v.boolVal); break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1)
        fuzz_text(text);
    else
        fuzz_registry(text);
    return 0;
}
