// Wide strings with a length prefix, and the text forms of ids.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qv/com/client.hpp"
#include "qv/com/types.hpp"
#include "qv/text.hpp"

namespace qv::com {

namespace {
// The prefix holds the byte count of the text, without its NUL.
uint32_t* header(BSTR s) { return reinterpret_cast<uint32_t*>(s) - 1; }
}  // namespace

extern "C" {

BSTR SysAllocStringLen(const OLECHAR* s, uint32_t len) {
    // The cap keeps the byte count within the 32-bit prefix: the largest length let through,
    // 2147483643, gives 4294967286 bytes.
    if (len > (UINT32_MAX - 8) / 2) return nullptr;
    auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + (size_t(len) + 1) * sizeof(OLECHAR)));
    if (!block) return nullptr;
    block[0] = len * uint32_t(sizeof(OLECHAR));
    auto* text = reinterpret_cast<OLECHAR*>(block + 1);
    // With no source the text is zeroed, so a caller can allocate first and fill it in later.
    if (s)
        std::memcpy(text, s, len * sizeof(OLECHAR));
    else
        std::memset(text, 0, len * sizeof(OLECHAR));
    // The NUL is not counted in the prefix. Zeros inside the text survive, since the length is
    // read from the prefix.
    text[len] = 0;
    return text;
}

BSTR SysAllocString(const OLECHAR* s) {
    if (!s) return nullptr;
    uint32_t n = 0;
    while (s[n]) ++n;
    return SysAllocStringLen(s, n);
}

void SysFreeString(BSTR s) {
    if (s) std::free(header(s));
}

uint32_t SysStringByteLen(BSTR s) { return s ? *header(s) : 0; }
uint32_t SysStringLen(BSTR s) { return SysStringByteLen(s) / sizeof(OLECHAR); }

int SysReAllocString(BSTR* p, const OLECHAR* s) {
    if (!p) return 0;
    // The copy is made before the old string is freed, so s may point into *p, and a failed
    // allocation leaves *p as it was. A null s frees the old string and stores null.
    BSTR n = s ? SysAllocString(s) : nullptr;
    if (s && !n) return 0;
    SysFreeString(*p);
    *p = n;
    return 1;
}

HRESULT CLSIDFromString(const OLECHAR* text, CLSID* clsid) {
    if (!clsid) return E_POINTER;
    if (!text) return CO_E_CLASSSTRING;
    char buf[39] = {};
    size_t n = 0;
    // Takes at most 38 characters, the length of the braced form; text left over after that is
    // refused below.
    for (; text[n] && n < 38; ++n) {
        if (text[n] > 0x7f) return CO_E_CLASSSTRING;
        buf[n] = static_cast<char>(text[n]);
    }
    if (text[n]) return CO_E_CLASSSTRING;
    return parse_guid(std::string_view(buf, n), *clsid) ? S_OK : CO_E_CLASSSTRING;
}

int StringFromGUID2(REFCLSID id, OLECHAR* buf, int size) {
    // Room is needed for 38 characters and the NUL, and the returned count includes that NUL: 39.
    if (!buf || size < 39) return 0;
    std::string s = format_guid(id);
    for (size_t i = 0; i < s.size(); ++i) buf[i] = static_cast<OLECHAR>(s[i]);
    buf[s.size()] = 0;
    return static_cast<int>(s.size() + 1);
}

}  // extern "C"

std::string format_guid(const GUID& g) {
    char buf[40];
    // 8+4+4+4+12 digits, four dashes and two braces make 38 characters, which fit buf with the
    // NUL.
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return buf;
}

BSTR bstr_from_utf16(std::u16string_view s) {
    return SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()));
}
BSTR bstr_from_utf8(std::string_view s) { return bstr_from_utf16(utf8_to_utf16(s)); }
std::string bstr_to_utf8(BSTR s) { return utf16_to_utf8(bstr_view(s)); }

}  // namespace qv::com
