// Variants: ownership (init, clear, copy) and the type changes automation callers rely on.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "qv/com/interfaces.hpp"
#include "qv/com/types.hpp"
#include "qv/text.hpp"

namespace qv::com {

namespace {

bool supported(VARTYPE vt) {
    switch (vt & VT_TYPEMASK) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_VARIANT: case VT_UNKNOWN:
    case VT_UI1:
        // Of the flag bits only VT_BYREF may accompany a known base type; any other flag makes the
        // type unsupported.
        return (vt & ~(VT_TYPEMASK | VT_BYREF)) == 0;
    default:
        return false;
    }
}

// Copies the value a VT_BYREF variant points at into a non-owning variant view.
HRESULT deref(const VARIANT& src, VARIANT& out) {
    // The view shares its string or interface pointer with the source and takes no reference, so
    // it must not be cleared.
    out = src;
    if (!(src.vt & VT_BYREF)) return S_OK;
    if (!src.byref) return E_INVALIDARG;
    out.vt = src.vt & ~VT_BYREF;
    switch (out.vt) {
    case VT_I2: out.iVal = *src.piVal; break;
    case VT_I4: out.lVal = *src.plVal; break;
    case VT_UI1: out.bVal = *src.pbVal; break;
    case VT_R4: out.fltVal = *src.pfltVal; break;
    case VT_R8: out.dblVal = *src.pdblVal; break;
    case VT_BOOL: out.boolVal = *src.pboolVal; break;
    case VT_ERROR: out.scode = *src.pscode; break;
    case VT_CY: out.cyVal = *src.pcyVal; break;
    case VT_BSTR: out.bstrVal = *src.pbstrVal; break;
    case VT_UNKNOWN: out.punkVal = *src.ppunkVal; break;
    case VT_DISPATCH: out.pdispVal = *src.ppdispVal; break;
    case VT_VARIANT:
        // The check keeps VT_BYREF out of every successful result, so callers can switch on the
        // plain type.
        if (src.pvarVal->vt & VT_BYREF) return DISP_E_BADVARTYPE;  // one level only
        out = *src.pvarVal;
        break;
    // VT_EMPTY and VT_NULL combined with VT_BYREF pass supported() but have no value to point at,
    // so they end here.
    default: return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

// Round half to even, as automation rounds when a number loses its fraction.
double round_even(double x) {
    double r = std::round(x);
    // std::round takes ties away from zero, so a tie is redone on half the value: 2.5 gives 2 *
    // round(1.25) = 2, and 3.5 gives 2 * round(1.75) = 4.
    if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
    return r;
}

// Numbers are carried as an exact integer of ten-thousandths when they come from integers,
// currency or text with at most four decimals, else as a double. Decimal text with more
// decimals also keeps its currency value, rounded from the digits themselves.
struct Number {
    bool exact;
    int64_t scaled;  // value * 10000 when exact
    double d;
    bool has_cy = false;
    int64_t cy = 0;
    bool has_d = false;  // exact text also keeps its own double, for values past 2^53 ten-thousandths
    double value() const {
        if (!exact) return d;
        constexpr int64_t kExactDouble = int64_t(1) << 53;
        // Beyond 2^53 the scaled integer may not fit a double exactly, and converting then
        // dividing could round twice. The double read straight from the text is used instead.
        if (has_d && (scaled > kExactDouble || scaled < -kExactDouble)) return d;
        return double(scaled) / 10000.0;
    }
};

// The double nearest to a decimal text (locale-free); false when it is not one.
bool text_double(const std::string& s, double& d) {
    // from_chars takes a leading minus but no plus, so the plus is skipped by hand. Without this
    // test "+-5" would then be read as -5.
    if (s.empty() || (s[0] == '+' && s.size() > 1 && s[1] == '-')) return false;
    const char* b = s.data() + (s[0] == '+' ? 1 : 0);
    auto [p, ec] = std::from_chars(b, s.data() + s.size(), d);
    // The whole text has to be consumed; trailing characters make it no number.
    return ec == std::errc() && p == s.data() + s.size();
}

HRESULT parse_text(std::u16string_view w, Number& n) {
    std::string s(trim(utf16_to_utf8(w)));
    if (s.empty()) return DISP_E_TYPEMISMATCH;
    // Currency-exact decimal first: [+-]digits[.digits]
    size_t i = 0;
    bool neg = false;
    if (s[i] == '+' || s[i] == '-') neg = s[i++] == '-';
    size_t int_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // Without a decimal point the fraction stays an empty range, and the digit loop below fills in
    // zeros.
    size_t int_end = i, frac_start = i, frac_end = i;
    if (i < s.size() && s[i] == '.') {
        frac_start = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        frac_end = i;
    }
    // At most 14 integer digits keeps the value times 10000 under 10^18, inside int64. Longer
    // numbers and forms such as "1e3" go on to the double parse; ".5" and "5." are accepted here,
    // a lone "." is not.
    if (i == s.size() && (int_end > int_start || frac_end > frac_start) && int_end - int_start <= 14) {
        int64_t v = 0;
        for (size_t k = int_start; k < int_end; ++k) v = v * 10 + (s[k] - '0');
        int64_t frac = 0;
        size_t k = frac_start;
        // Missing decimals count as zero: "1.5" gives frac 5000, and so v = 15000.
        for (int d = 0; d < 4; ++d) frac = frac * 10 + (k < frac_end ? s[k++] - '0' : 0);
        v = v * 10000 + frac;
        bool more = k < frac_end;
        if (more) {  // more than four decimals: round half to even on the rest
            // s[k] is the fifth decimal. "1.00005" is a tie on the even 10000 and stays, "1.00015"
            // is a tie on the odd 10001 and becomes 10002, while "1.000051" is above half and
            // becomes 10001.
            bool half = s[k] == '5', above = s[k] > '5';
            for (size_t j = k + 1; j < frac_end; ++j)
                if (s[j] != '0') above = above || half, half = false;
            if (above || (half && (v & 1))) ++v;
        }
        if (!more) {
            n = {true, neg ? -v : v, 0};
            n.has_d = text_double(s, n.d);
            return S_OK;
        }
        // The currency value is only kept at the side: parsing goes on, because the extra decimals
        // still matter for a double or an integer result.
        n.has_cy = true;
        n.cy = neg ? -v : v;
    }
    double d = 0;
    if (s[0] == '+' && s.size() > 1 && s[1] == '-') return DISP_E_TYPEMISMATCH;
    const char* b = s.data() + (s[0] == '+' ? 1 : 0);
    auto [p, ec] = std::from_chars(b, s.data() + s.size(), d);
    if (ec != std::errc() || p != s.data() + s.size()) return DISP_E_TYPEMISMATCH;
    // from_chars also accepts the words "nan" and "inf"; the first is refused as no number, the
    // second as too large.
    if (std::isnan(d)) return DISP_E_TYPEMISMATCH;
    if (!std::isfinite(d)) return DISP_E_OVERFLOW;
    n.exact = false;
    n.d = d;
    return S_OK;
}

// Expects a variant that deref has already resolved, as a type with VT_BYREF set would fall to the
// default. An empty variant counts as 0 and any true boolean as -1; currency already is in
// ten-thousandths.
HRESULT to_number(const VARIANT& v, Number& n) {
    switch (v.vt) {
    case VT_EMPTY: n = {true, 0, 0}; return S_OK;
    case VT_I2: n = {true, int64_t(v.iVal) * 10000, 0}; return S_OK;
    case VT_I4: n = {true, int64_t(v.lVal) * 10000, 0}; return S_OK;
    case VT_UI1: n = {true, int64_t(v.bVal) * 10000, 0}; return S_OK;
    case VT_BOOL: n = {true, v.boolVal ? -10000 : 0, 0}; return S_OK;
    case VT_CY: n = {true, v.cyVal.int64, 0}; return S_OK;
    case VT_R4: n = {false, 0, double(v.fltVal)}; return S_OK;
    case VT_R8: n = {false, 0, v.dblVal}; return S_OK;
    case VT_BSTR: return parse_text(bstr_view(v.bstrVal), n);
    default: return DISP_E_TYPEMISMATCH;
    }
}

// An integer type from a number: rounded half to even, range checked.
HRESULT to_integer(const Number& n, int64_t lo, int64_t hi, int64_t& out) {
    if (n.exact) {
        int64_t q = n.scaled / 10000, rem = n.scaled % 10000;
        // Division truncates toward zero, so a negative remainder is moved up to make q the floor.
        // For -2.5, scaled -25000 gives q = -2 and rem = -5000, then q = -3 and rem = 5000; the
        // tie on an odd q rounds to -2.
        if (rem < 0) rem += 10000, --q;
        if (rem > 5000 || (rem == 5000 && (q & 1))) ++q;
        if (q < lo || q > hi) return DISP_E_OVERFLOW;
        out = q;
        return S_OK;
    }
    double r = round_even(n.d);
    // The range is tested after rounding, so 32767.4 fits a 16-bit integer and 32767.5 does not.
    // Written as a negated test, it also refuses NaN, and it must come before the cast, which is
    // undefined out of range.
    if (!(r >= double(lo) && r <= double(hi))) return DISP_E_OVERFLOW;
    out = static_cast<int64_t>(r);
    return S_OK;
}

std::string format_number(const VARIANT& v, uint16_t flags) {
    char buf[64];
    // to_chars ignores the locale and writes the shortest text that reads back as the same
    // floating-point value.
    auto put = [&](auto x) {
        auto [p, ec] = std::to_chars(buf, buf + sizeof buf, x);
        return ec == std::errc() ? std::string(buf, p) : std::string();
    };
    switch (v.vt) {
    case VT_I2: return put(v.iVal);
    case VT_I4: return put(v.lVal);
    case VT_UI1: return put(int(v.bVal));
    case VT_R4: return put(v.fltVal);
    case VT_R8: return put(v.dblVal);
    case VT_BOOL:
        if (flags & VARIANT_ALPHABOOL) return v.boolVal ? "True" : "False";
        return v.boolVal ? "-1" : "0";
    case VT_CY: {
        int64_t c = v.cyVal.int64;
        // The sign is removed in unsigned arithmetic, because the smallest int64 has no positive
        // counterpart.
        uint64_t a = c < 0 ? uint64_t(0) - uint64_t(c) : uint64_t(c);
        std::string s = (c < 0 ? "-" : "") + std::to_string(a / 10000);
        if (uint64_t frac = a % 10000) {
            // Zero padding keeps the place value before trailing zeros are cut: -10500 gives "-1",
            // then ".0500", and so "-1.05". The cutting loop ends because frac is not zero here.
            std::snprintf(buf, sizeof buf, ".%04u", unsigned(frac));
            std::string f = buf;
            while (f.back() == '0') f.pop_back();
            s += f;
        }
        return s;
    }
    default: return "";
    }
}

}  // namespace

extern "C" {

void VariantInit(VARIANT* v) {
    if (v) std::memset(v, 0, sizeof *v);
}

// Releases only what the variant owns. A VT_BYREF type matches no case, so the value it points at
// is left alone and just the variant is wiped.
HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    if (!supported(v->vt)) return DISP_E_BADVARTYPE;
    switch (v->vt) {
    case VT_BSTR: SysFreeString(v->bstrVal); break;
    case VT_UNKNOWN: if (v->punkVal) v->punkVal->Release(); break;
    case VT_DISPATCH: if (v->pdispVal) v->pdispVal->Release(); break;
    default: break;
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (!supported(src->vt)) return DISP_E_BADVARTYPE;
    if (dest == src) return S_OK;
    // The new value is fully acquired before dest is cleared, so a failure leaves dest unchanged
    // and an object held by both sides can't lose its last reference in between. A VT_BYREF source
    // is copied as a pointer to the same target.
    VARIANT copy = *src;
    if (src->vt == VT_BSTR && src->bstrVal) {
        copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if (src->vt == VT_UNKNOWN && src->punkVal) {
        src->punkVal->AddRef();
    } else if (src->vt == VT_DISPATCH && src->pdispVal) {
        src->pdispVal->AddRef();
    }
    // dest must already hold a valid variant, since its old content is released here.
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (!supported(src->vt)) return DISP_E_BADVARTYPE;
    VARIANT view;
    HRESULT hr = deref(*src, view);
    if (FAILED(hr)) return hr;
    if (dest == src) {  // copy first: clearing dest would free what view points at
        VARIANT tmp;
        VariantInit(&tmp);
        hr = VariantCopy(&tmp, &view);
        if (FAILED(hr)) return hr;
        if (!(src->vt & VT_BYREF)) VariantClear(dest);
        *dest = tmp;
        return S_OK;
    }
    // The view holds a plain value by now, so the copy owns its own string or reference.
    return VariantCopy(dest, &view);
}

// Resolves one reference, builds the result in a local variant, and replaces dest only on success.
// That lets dest and src be the same variant and leaves dest unchanged on failure.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt) {
    if (!dest || !src) return E_INVALIDARG;
    if (!supported(src->vt) || !supported(vt) || (vt & VT_BYREF)) return DISP_E_BADVARTYPE;
    try {
        VARIANT in;
        HRESULT hr = deref(*src, in);
        if (FAILED(hr)) return hr;
        VARIANT out;
        VariantInit(&out);
        // A request for VT_VARIANT keeps the value's own type and only removes the reference.
        if (in.vt == vt || vt == VT_VARIANT) {
            hr = VariantCopy(&out, &in);
        } else if (vt == VT_EMPTY) {
            hr = S_OK;
        } else if (vt == VT_NULL || in.vt == VT_NULL || in.vt == VT_ERROR || vt == VT_ERROR) {
            // Null to null and error to error were already handled as equal types, so what arrives
            // here has no conversion.
            hr = DISP_E_TYPEMISMATCH;
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            IUnknown* obj = in.vt == VT_UNKNOWN ? in.punkVal : in.vt == VT_DISPATCH ? in.pdispVal : nullptr;
            if (!obj && in.vt != VT_UNKNOWN && in.vt != VT_DISPATCH) {
                hr = DISP_E_TYPEMISMATCH;
            } else if (!obj) {
                out.vt = vt;  // a null reference stays null
            } else if (vt == VT_UNKNOWN) {
                hr = obj->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&out.punkVal));
                // The type is set only after success; until then out stays empty, and the cleanup
                // below releases nothing.
                if (SUCCEEDED(hr)) out.vt = VT_UNKNOWN;
            } else {
                hr = obj->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&out.pdispVal));
                if (SUCCEEDED(hr)) out.vt = VT_DISPATCH;
                else hr = DISP_E_TYPEMISMATCH;
            }
        } else if (in.vt == VT_UNKNOWN || in.vt == VT_DISPATCH) {
            hr = DISP_E_TYPEMISMATCH;  // no default-value property without a type library
        } else if (vt == VT_BSTR) {
            std::string s = format_number(in, flags);
            out.vt = VT_BSTR;
            out.bstrVal = bstr_from_utf8(s);
            if (!out.bstrVal) hr = E_OUTOFMEMORY;
        } else {
            Number n{};
            // The words are tried only for text going to a boolean; other text has to be a number,
            // with nonzero meaning true.
            if (in.vt == VT_BSTR && vt == VT_BOOL) {
                std::string t(trim(bstr_to_utf8(in.bstrVal)));
                if (iequals(t, "true")) n = {true, -10000, 0};
                else if (iequals(t, "false")) n = {true, 0, 0};
                else hr = to_number(in, n);
            } else {
                hr = to_number(in, n);
            }
            int64_t i = 0;
            if (SUCCEEDED(hr)) switch (vt) {
            case VT_I2: if (SUCCEEDED(hr = to_integer(n, INT16_MIN, INT16_MAX, i))) out.iVal = int16_t(i); break;
            case VT_I4: if (SUCCEEDED(hr = to_integer(n, INT32_MIN, INT32_MAX, i))) out.lVal = int32_t(i); break;
            case VT_UI1: if (SUCCEEDED(hr = to_integer(n, 0, 255, i))) out.bVal = uint8_t(i); break;
            case VT_BOOL: out.boolVal = n.value() != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
            case VT_R8: out.dblVal = n.value(); break;
            case VT_R4: {
                double d = n.value();
                // An infinite double overflows, while NaN fails the comparison and is stored as it
                // is.
                if (std::fabs(d) > double(std::numeric_limits<float>::max())) hr = DISP_E_OVERFLOW;
                else out.fltVal = float(d);
                break;
            }
            case VT_CY:
                if (n.exact) {
                    out.cyVal.int64 = n.scaled;
                } else if (n.has_cy) {
                    // This value was rounded from the decimal digits, so a tie isn't decided by
                    // the double's binary approximation.
                    out.cyVal.int64 = n.cy;
                } else {
                    double c = round_even(n.d * 10000.0);
                    // The bound lies just under the int64 limit of about 9.22e18, which keeps the
                    // cast defined; the negated test also catches NaN.
                    if (!(std::fabs(c) < 9.2e18)) hr = DISP_E_OVERFLOW;
                    else out.cyVal.int64 = static_cast<int64_t>(c);
                }
                break;
            default: hr = DISP_E_TYPEMISMATCH;
            }
            // Set last, so a failed number conversion leaves out empty.
            if (SUCCEEDED(hr)) out.vt = vt;
        }
        if (FAILED(hr)) {
            VariantClear(&out);
            return hr;
        }
        if (dest == src && (src->vt & VT_BYREF)) VariantInit(dest);  // the target belongs to the caller
        VariantClear(dest);
        *dest = out;
        return S_OK;
    } catch (...) {
        // String building can throw, and no exception may leave a function with C linkage.
        return E_OUTOFMEMORY;
    }
}

}  // extern "C"

}  // namespace qv::com
