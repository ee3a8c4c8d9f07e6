#pragma once
// A table-driven IDispatch: each member is a name, a DISPID and thunks that call the typed
// get_/put_ methods of the class, converting the VARIANT to the property's type. Names match
// without regard to case. Puts carry the named argument DISPID_PROPERTYPUT, as callers send it.
//
//   static std::span<const DispMember<Thing>> dispatch_members() {
//       static constexpr DispMember<Thing> m[] = {
//           disp_property<&Thing::get_Amount, &Thing::put_Amount>("Amount", 1),
//           disp_getter<&Thing::get_Name>("Name", 2),
//           disp_method<&Thing::call_Run>("Run", 3)};   // HRESULT call_Run(DISPPARAMS&, VARIANT*)
//       return m;
//   }
#include <span>
#include <type_traits>

#include "qv/com/client.hpp"
#include "qv/com/interfaces.hpp"
#include "qv/com/server.hpp"

namespace qv::com {

template <class T>
struct DispMember {
    const char* name;
    DISPID id;
    HRESULT (*get)(T& self, VARIANT* result);       // null: not readable
    HRESULT (*put)(T& self, const VARIANT& value);  // null: not writable
    HRESULT (*call)(T& self, DISPPARAMS& params, VARIANT* result);  // null: not a method
};

// The generic half of Invoke and GetIDsOfNames, in the runtime. `find` gives the member index
// of a name (-1 when unknown); members are passed as type-erased thunks.
struct DispEntryView {
    const char* name;
    DISPID id;
    bool can_get, can_put, can_call;
};
QV_COM_API HRESULT disp_ids_of_names(const DispEntryView* members, size_t count, OLECHAR** names,
                                     uint32_t n_names, DISPID* ids) noexcept;
// Checks flags and argument counts; on success tells which of get/put/call to run and where
// the put value is. Fills *arg_err where the Invoke contract asks for it.
enum class DispAction { get, put, call };
QV_COM_API HRESULT disp_prepare(const DispEntryView& m, uint16_t flags, const DISPPARAMS* params,
                                DispAction* action, const VARIANT** put_value) noexcept;
// Turns a failure into DISP_E_EXCEPTION with EXCEPINFO (scode = hr) from the pending error
// description, when there is one and the caller passed an EXCEPINFO; otherwise returns hr.
QV_COM_API HRESULT disp_failure(HRESULT hr, EXCEPINFO* excep) noexcept;

// The positional argument `index` (0 = first in natural order) of a method call, or null.
inline VARIANT* disp_arg(DISPPARAMS& p, uint32_t index) {
    return index < p.cArgs ? &p.rgvarg[p.cArgs - 1 - index] : nullptr;
}

namespace detail {
template <class V>
constexpr VARTYPE vartype_of() {
    if constexpr (std::is_same_v<V, int16_t>) return VT_I2;
    else if constexpr (std::is_same_v<V, int32_t>) return VT_I4;
    else if constexpr (std::is_same_v<V, uint8_t>) return VT_UI1;
    else if constexpr (std::is_same_v<V, float>) return VT_R4;
    else if constexpr (std::is_same_v<V, double>) return VT_R8;
    else if constexpr (std::is_same_v<V, CY>) return VT_CY;
    else if constexpr (std::is_same_v<V, BSTR>) return VT_BSTR;
    else if constexpr (std::is_same_v<V, VARIANT>) return VT_VARIANT;
    else if constexpr (std::is_same_v<V, IDispatch*>) return VT_DISPATCH;
    else if constexpr (std::is_same_v<V, IUnknown*>) return VT_UNKNOWN;
    else static_assert(sizeof(V) == 0, "no variant type for this property type");
}

// Reads or writes the member of VARIANT that holds a V.
template <class V>
V& slot(VARIANT& v) {
    if constexpr (std::is_same_v<V, int16_t>) return v.iVal;
    else if constexpr (std::is_same_v<V, int32_t>) return v.lVal;
    else if constexpr (std::is_same_v<V, uint8_t>) return v.bVal;
    else if constexpr (std::is_same_v<V, float>) return v.fltVal;
    else if constexpr (std::is_same_v<V, double>) return v.dblVal;
    else if constexpr (std::is_same_v<V, CY>) return v.cyVal;
    else if constexpr (std::is_same_v<V, BSTR>) return v.bstrVal;
    else if constexpr (std::is_same_v<V, IDispatch*>) return v.pdispVal;
    else if constexpr (std::is_same_v<V, IUnknown*>) return v.punkVal;
    else return v;
}

template <class M>
struct getter_traits;
template <class C, class V>
struct getter_traits<HRESULT (C::*)(V*)> {
    using cls = C;
    using value = V;
};

template <class M>
struct putter_traits;
template <class C, class V>
struct putter_traits<HRESULT (C::*)(V)> {
    using cls = C;
    using value = V;
    static constexpr bool by_ref = false;
};
// A pointer parameter is a value passed by reference, except a BSTR or an object, which are
// pointers already.
template <class C, class V>
    requires(!std::is_same_v<V, OLECHAR> && !std::is_base_of_v<IUnknown, V>)
struct putter_traits<HRESULT (C::*)(V*)> {
    using cls = C;
    using value = V;
    static constexpr bool by_ref = true;
};

template <auto Get, VARTYPE VT>
HRESULT get_thunk(typename getter_traits<decltype(Get)>::cls& self, VARIANT* result) {
    using V = typename getter_traits<decltype(Get)>::value;
    if constexpr (std::is_same_v<V, VARIANT>) {
        Variant v;
        HRESULT hr = (self.*Get)(&v);
        if (FAILED(hr)) return hr;
        *result = v;
        VariantInit(&v);  // ownership moved into *result
        return hr;
    } else {
        V v{};
        HRESULT hr = (self.*Get)(&v);
        if (FAILED(hr)) return hr;
        result->vt = VT;
        slot<V>(*result) = v;
        return hr;
    }
}

template <auto Put, VARTYPE VT>
HRESULT put_thunk(typename putter_traits<decltype(Put)>::cls& self, const VARIANT& in) {
    using T = putter_traits<decltype(Put)>;
    using V = std::remove_cv_t<typename T::value>;
    Variant tmp;
    HRESULT hr = VT == VT_VARIANT ? VariantCopyInd(&tmp, &in) : VariantChangeType(&tmp, &in, 0, VT);
    if (FAILED(hr)) return hr;
    V& v = slot<V>(tmp);
    if constexpr (T::by_ref)
        return (self.*Put)(&v);
    else
        return (self.*Put)(v);
}

template <auto Call>
struct method_traits;
template <class C, HRESULT (C::*Call)(DISPPARAMS&, VARIANT*)>
struct method_traits<Call> {
    using cls = C;
};
}  // namespace detail

// A read-write property. VT overrides the variant type (VT_BOOL for a VARIANT_BOOL property).
template <auto Get, auto Put, VARTYPE VT = detail::vartype_of<typename detail::getter_traits<decltype(Get)>::value>()>
constexpr auto disp_property(const char* name, DISPID id) {
    using C = typename detail::getter_traits<decltype(Get)>::cls;
    return DispMember<C>{name, id, &detail::get_thunk<Get, VT>, &detail::put_thunk<Put, VT>, nullptr};
}
template <auto Get, VARTYPE VT = detail::vartype_of<typename detail::getter_traits<decltype(Get)>::value>()>
constexpr auto disp_getter(const char* name, DISPID id) {
    using C = typename detail::getter_traits<decltype(Get)>::cls;
    return DispMember<C>{name, id, &detail::get_thunk<Get, VT>, nullptr, nullptr};
}
template <auto Put, VARTYPE VT = detail::vartype_of<std::remove_cv_t<typename detail::putter_traits<decltype(Put)>::value>>()>
constexpr auto disp_putter(const char* name, DISPID id) {
    using C = typename detail::putter_traits<decltype(Put)>::cls;
    return DispMember<C>{name, id, nullptr, &detail::put_thunk<Put, VT>, nullptr};
}
template <auto Call>
constexpr auto disp_method(const char* name, DISPID id) {
    using C = typename detail::method_traits<Call>::cls;
    return DispMember<C>{name, id, nullptr, nullptr,
                         [](C& self, DISPPARAMS& p, VARIANT* r) -> HRESULT { return (self.*Call)(p, r); }};
}

// Implements IDispatch of interface I for Derived from Derived::dispatch_members().
// Use as DispatchObject<Derived, I> (Object over Dispatch).
template <class Derived, class I>
class Dispatch : public I {
public:
    using base_interface = typename I::base_interface;
    static constexpr IID iid = I::iid;

    HRESULT GetTypeInfoCount(uint32_t* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(uint32_t, LCID, void** type_info) override {
        if (type_info) *type_info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, OLECHAR** names, uint32_t count, LCID, DISPID* ids) override {
        auto m = Derived::dispatch_members();
        constexpr size_t max_members = 256;
        DispEntryView views[max_members];
        size_t n = m.size() < max_members ? m.size() : max_members;
        for (size_t i = 0; i < n; ++i) views[i] = view(m[i]);
        return disp_ids_of_names(views, n, names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, uint32_t* arg_err) override {
        for (const DispMember<Derived>& m : Derived::dispatch_members()) {
            if (m.id != id) continue;
            DispAction action{};
            const VARIANT* value = nullptr;
            HRESULT hr = disp_prepare(view(m), flags, params, &action, &value);
            if (FAILED(hr)) return hr;
            clear_error_info();
            try {
                Derived& self = *static_cast<Derived*>(this);
                if (action == DispAction::put) {
                    hr = m.put(self, *value);
                    if (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW) {
                        if (arg_err) *arg_err = 0;
                        return hr;
                    }
                } else if (action == DispAction::get) {
                    Variant scratch;
                    VARIANT* out = result ? result : &scratch;
                    if (result) VariantInit(result);  // callers hand in empty storage; never free it
                    hr = m.get(self, out);
                } else {
                    Variant scratch;
                    if (result) VariantInit(result);  // callers hand in empty storage; never free it
                    hr = m.call(self, *params, result ? result : &scratch);
                }
            } catch (const std::bad_alloc&) {
                hr = E_OUTOFMEMORY;
            } catch (...) {
                hr = E_FAIL;
            }
            return FAILED(hr) ? disp_failure(hr, excep) : hr;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    static DispEntryView view(const DispMember<Derived>& m) {
        return {m.name, m.id, m.get != nullptr, m.put != nullptr, m.call != nullptr};
    }
};

template <class Derived, class I, class... More>
using DispatchObject = Object<Derived, Dispatch<Derived, I>, More...>;

}  // namespace qv::com
