#pragma once
// The value types of the in-process object model: class and interface ids, result codes, wide
// strings with a length prefix, currency, and the subset of variants that automation uses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "qv/com/api.hpp"

namespace qv::com {

// ---- ids -------------------------------------------------------------------------------------
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16 && std::is_standard_layout_v<GUID>);
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

namespace detail {
constexpr int hex_digit(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}
}  // namespace detail

// Parses "{8-4-4-4-12}" (braces optional, hex digits in either case). False on any other text.
constexpr bool parse_guid(std::string_view s, GUID& out) {
    if (s.size() == 38) {
        if (s.front() != '{' || s.back() != '}') return false;
        s = s.substr(1, 36);
    }
    if (s.size() != 36) return false;
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
    uint8_t b[16] = {};
    int n = 0;
    for (size_t i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) continue;
        int h = detail::hex_digit(s[i]), l = detail::hex_digit(s[i + 1]);
        if (h < 0 || l < 0) return false;
        b[n++] = static_cast<uint8_t>(h * 16 + l);
        ++i;
    }
    out.Data1 = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    out.Data2 = static_cast<uint16_t>(b[4] << 8 | b[5]);
    out.Data3 = static_cast<uint16_t>(b[6] << 8 | b[7]);
    for (int i = 0; i < 8; ++i) out.Data4[i] = b[8 + i];
    return true;
}

// A GUID from a literal, at compile time: make_guid("{00020400-0000-0000-C000-000000000046}").
consteval GUID make_guid(std::string_view s) {
    GUID g{};
    if (!parse_guid(s, g)) throw "malformed GUID literal";  // a compile error in consteval
    return g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, as the registry writes them.
QV_COM_API std::string format_guid(const GUID& g);

constexpr GUID GUID_NULL{};

// ---- result codes ----------------------------------------------------------------------------
using HRESULT = int32_t;
using DISPID = int32_t;
using LCID = uint32_t;
using VARTYPE = uint16_t;
using OLECHAR = char16_t;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr HRESULT hresult(uint32_t v) { return static_cast<HRESULT>(v); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = hresult(0x80004001);
constexpr HRESULT E_NOINTERFACE = hresult(0x80004002);
constexpr HRESULT E_POINTER = hresult(0x80004003);
constexpr HRESULT E_ABORT = hresult(0x80004004);
constexpr HRESULT E_FAIL = hresult(0x80004005);
constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = hresult(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000E);
constexpr HRESULT E_INVALIDARG = hresult(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = hresult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresult(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = hresult(0x80040154);
constexpr HRESULT REGDB_E_WRITEREGDB = hresult(0x80040151);
constexpr HRESULT SELFREG_E_CLASS = hresult(0x80040201);
constexpr HRESULT CO_E_NOTINITIALIZED = hresult(0x800401F0);
constexpr HRESULT CO_E_CLASSSTRING = hresult(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = hresult(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = hresult(0x800401F9);
constexpr HRESULT RPC_E_CHANGED_MODE = hresult(0x80010106);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = hresult(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = hresult(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = hresult(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = hresult(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = hresult(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = hresult(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = hresult(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = hresult(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = hresult(0x8002000A);
constexpr HRESULT DISP_E_BADPARAMCOUNT = hresult(0x8002000E);

// ---- automation types ------------------------------------------------------------------------
// A wide string whose character count sits in the 4 bytes before it and which ends with a NUL.
// Null stands for the empty text. Allocated and freed only by the runtime (SysAllocString...).
using BSTR = OLECHAR*;

// Currency: a 64-bit integer of ten-thousandths.
struct CY {
    int64_t int64;
};
constexpr bool operator==(const CY& a, const CY& b) { return a.int64 == b.int64; }

using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_UI1 = 17,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

class IUnknown;
class IDispatch;

struct VARIANT {
    VARTYPE vt;
    uint16_t wReserved1, wReserved2, wReserved3;
    union {
        int16_t iVal;
        int32_t lVal;
        uint8_t bVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        CY cyVal;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        int16_t* piVal;
        int32_t* plVal;
        uint8_t* pbVal;
        float* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        HRESULT* pscode;
        CY* pcyVal;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        VARIANT* pvarVal;
        void* byref;
    };
};
using VARIANTARG = VARIANT;

// Arguments of IDispatch::Invoke: positional arguments in reverse order, named ones first.
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    uint32_t cArgs;
    uint32_t cNamedArgs;
};

struct EXCEPINFO {
    uint16_t wCode;
    uint16_t wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    uint32_t dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    HRESULT scode;
};

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;

constexpr uint16_t DISPATCH_METHOD = 1;
constexpr uint16_t DISPATCH_PROPERTYGET = 2;
constexpr uint16_t DISPATCH_PROPERTYPUT = 4;
constexpr uint16_t DISPATCH_PROPERTYPUTREF = 8;

// VariantChangeType flags.
constexpr uint16_t VARIANT_NOVALUEPROP = 0x01;
constexpr uint16_t VARIANT_ALPHABOOL = 0x02;  // booleans as "True"/"False" instead of "-1"/"0"

// ---- strings ---------------------------------------------------------------------------------
extern "C" {
QV_COM_API BSTR SysAllocString(const OLECHAR* s);
QV_COM_API BSTR SysAllocStringLen(const OLECHAR* s, uint32_t len);  // s may be null: zeroed text
QV_COM_API void SysFreeString(BSTR s);
QV_COM_API uint32_t SysStringLen(BSTR s);
QV_COM_API uint32_t SysStringByteLen(BSTR s);
// Replaces *p by a copy of s (freeing the old one). False when out of memory.
QV_COM_API int SysReAllocString(BSTR* p, const OLECHAR* s);

// ---- variants --------------------------------------------------------------------------------
QV_COM_API void VariantInit(VARIANT* v);
// Frees what the variant owns (text, object reference; nothing for VT_BYREF) and empties it.
QV_COM_API HRESULT VariantClear(VARIANT* v);
QV_COM_API HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Like VariantCopy, but a VT_BYREF source is copied as the value it points at.
QV_COM_API HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src);
// Converts src to type vt into dest (dest may be src). Numbers convert into each other with
// round-half-even and overflow checks; numbers and text convert without regard to the locale;
// currency keeps four decimals.
QV_COM_API HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt);
}

// UTF-8 <-> BSTR. The result of bstr_from_utf8 belongs to the caller (SysFreeString).
QV_COM_API BSTR bstr_from_utf8(std::string_view s);
QV_COM_API BSTR bstr_from_utf16(std::u16string_view s);
QV_COM_API std::string bstr_to_utf8(BSTR s);
inline std::u16string_view bstr_view(BSTR s) { return s ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view(); }

// Owns one BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::string_view utf8) : s_(bstr_from_utf8(utf8)) {}
    explicit Bstr(std::u16string_view text) : s_(bstr_from_utf16(text)) {}
    Bstr(const Bstr& o) : s_(o.s_ ? SysAllocStringLen(o.s_, SysStringLen(o.s_)) : nullptr) {}
    Bstr(Bstr&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    Bstr& operator=(Bstr o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~Bstr() { SysFreeString(s_); }
    static Bstr attach(BSTR s) {
        Bstr b;
        b.s_ = s;
        return b;
    }
    BSTR get() const { return s_; }
    BSTR* put() {  // frees the current text; for out-parameters
        SysFreeString(s_);
        s_ = nullptr;
        return &s_;
    }
    BSTR detach() {
        BSTR s = s_;
        s_ = nullptr;
        return s;
    }
    uint32_t size() const { return SysStringLen(s_); }
    std::u16string_view view() const { return bstr_view(s_); }
    std::string utf8() const { return bstr_to_utf8(s_); }

private:
    BSTR s_ = nullptr;
};

// Owns one VARIANT (cleared at the end of its life).
struct Variant : VARIANT {
    Variant() { VariantInit(this); }
    Variant(const Variant& o) : Variant() { VariantCopy(this, &o); }
    Variant(const VARIANT& o) : Variant() { VariantCopy(this, &o); }
    Variant& operator=(const Variant& o) {
        if (this != &o) VariantCopy(this, &o);
        return *this;
    }
    ~Variant() { VariantClear(this); }

    static Variant i4(int32_t v) { Variant r; r.vt = VT_I4; r.lVal = v; return r; }
    static Variant i2(int16_t v) { Variant r; r.vt = VT_I2; r.iVal = v; return r; }
    static Variant ui1(uint8_t v) { Variant r; r.vt = VT_UI1; r.bVal = v; return r; }
    static Variant r4(float v) { Variant r; r.vt = VT_R4; r.fltVal = v; return r; }
    static Variant r8(double v) { Variant r; r.vt = VT_R8; r.dblVal = v; return r; }
    static Variant cy(int64_t ten_thousandths) { Variant r; r.vt = VT_CY; r.cyVal.int64 = ten_thousandths; return r; }
    static Variant boolean(bool v) { Variant r; r.vt = VT_BOOL; r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; return r; }
    static Variant str(std::string_view utf8) { Variant r; r.vt = VT_BSTR; r.bstrVal = bstr_from_utf8(utf8); return r; }
    static Variant str(std::u16string_view text) { Variant r; r.vt = VT_BSTR; r.bstrVal = bstr_from_utf16(text); return r; }
};

}  // namespace qv::com
