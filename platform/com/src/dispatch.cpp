// The generic half of the table-driven IDispatch: name lookup and the Invoke contract.
#include "qv/com/dispatch.hpp"
#include "qv/text.hpp"

namespace qv::com {

// Only names[0] is looked up in the member table, without regard to case; a null names[0] is
// searched as empty text. Asking for a known member plus two argument names fills ids with the
// member's id and two DISPID_UNKNOWN, and returns DISP_E_UNKNOWNNAME although the member was
// found.
HRESULT disp_ids_of_names(const DispEntryView* members, size_t count, OLECHAR** names, uint32_t n_names,
                          DISPID* ids) noexcept {
    if (!ids || (n_names && !names)) return E_POINTER;
    if (n_names == 0) return E_INVALIDARG;
    try {
        HRESULT hr = S_OK;
        ids[0] = DISPID_UNKNOWN;
        std::string name = names[0] ? utf16_to_utf8(names[0]) : std::string();
        for (size_t i = 0; i < count; ++i)
            if (iequals(members[i].name, name)) {
                ids[0] = members[i].id;
                break;
            }
        if (ids[0] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        for (uint32_t i = 1; i < n_names; ++i) {  // argument names: the table has none
            ids[i] = DISPID_UNKNOWN;
            hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT disp_prepare(const DispEntryView& m, uint16_t flags, const DISPPARAMS* p, DispAction* action,
                     const VARIANT** put_value) noexcept {
    if (!p || (p->cArgs && !p->rgvarg) || (p->cNamedArgs && !p->rgdispidNamedArgs)) return E_INVALIDARG;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        if (!m.can_put) return DISP_E_MEMBERNOTFOUND;
        // A put carries its value as the one argument named DISPID_PROPERTYPUT, so both counts
        // must be 1. put_value then points into the caller's rgvarg and lives no longer than that
        // array.
        if (p->cNamedArgs != 1 || p->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return DISP_E_PARAMNOTFOUND;
        if (p->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        *action = DispAction::put;
        *put_value = &p->rgvarg[0];
        return S_OK;
    }
    if (p->cNamedArgs) return DISP_E_NONAMEDARGS;
    // Tested before the get, so a member that can be both called and read is called when flags
    // hold both bits (1 | 2 = 3).
    if ((flags & DISPATCH_METHOD) && m.can_call) {
        *action = DispAction::call;
        return S_OK;
    }
    // DISPATCH_METHOD alone also reads a member that has can_get but not can_call.
    if ((flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) && m.can_get) {
        if (p->cArgs) return DISP_E_BADPARAMCOUNT;
        *action = DispAction::get;
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT disp_failure(HRESULT hr, EXCEPINFO* excep) noexcept {
    if (!excep) return hr;
    ErrorInfo info;
    // get_error_info takes the description away, so it is reported once.
    if (!get_error_info(info)) return hr;  // nothing to describe: the code says it all
    *excep = EXCEPINFO{};
    excep->scode = hr;
    excep->bstrSource = bstr_from_utf8(info.source);
    excep->bstrDescription = bstr_from_utf8(info.description);
    return DISP_E_EXCEPTION;
}

}  // namespace qv::com
