// The client side: per-thread initialisation, loading servers by class id, the per-thread
// error description, late binding by name, and the registration helpers of servers.
#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "qv/com/client.hpp"
#include "qv/com/registry.hpp"
#include "qv/com/server.hpp"
#include "qv/dynlib.hpp"
#include "qv/text.hpp"

namespace qv::com {

namespace {

struct ThreadState {
    // Successful CoInitializeEx calls not yet matched by CoUninitialize; 0 makes CoGetClassObject
    // and CoCreateInstance refuse to work on this thread.
    int init_count = 0;
    uint32_t model = 0;
    // Tells whether error holds a description; the texts in error mean nothing while this is
    // false.
    bool has_error = false;
    ErrorInfo error;
};
thread_local ThreadState t_state;

// Server libraries stay loaded for the life of the process: workers of theirs may still run.
struct Loaded {
    std::mutex mu;
    std::map<std::string, std::unique_ptr<DynLib>> libs;
};
Loaded& loaded() {
    static Loaded l;
    return l;
}

HRESULT class_object_fn(const std::string& path, DllGetClassObjectFn& fn) {
    Loaded& l = loaded();
    // Held across the open as well, so two threads asking for the same path load it once.
    std::lock_guard lock(l.mu);
    auto it = l.libs.find(path);
    if (it == l.libs.end()) {
        auto lib = std::make_unique<DynLib>();
        // A failed open is not entered in the map, so the next request for this path tries again.
        if (!lib->open(path, true)) return CO_E_DLLNOTFOUND;
        it = l.libs.emplace(path, std::move(lib)).first;
    }
    fn = it->second->function<HRESULT(REFCLSID, REFIID, void**)>("DllGetClassObject");
    // A library without the entry point stays in the map and gives this same error on later calls.
    return fn ? S_OK : CO_E_ERRORINDLL;
}

std::string from_wide(const OLECHAR* s) {
    std::u16string_view v;
    // A view must not be built from a null pointer, so null becomes empty text.
    if (s) v = s;
    return utf16_to_utf8(v);
}

}  // namespace

extern "C" {

// The first call on a thread returns S_OK, a nested one with the same model S_FALSE. Both raise
// the count and need their own CoUninitialize. RPC_E_CHANGED_MODE leaves the count alone and must
// not be paired with one.
HRESULT CoInitializeEx(void*, uint32_t coinit) {
    ThreadState& t = t_state;
    uint32_t model = coinit & COINIT_APARTMENTTHREADED;
    if (t.init_count > 0) {
        if (t.model != model) return RPC_E_CHANGED_MODE;
        ++t.init_count;
        return S_FALSE;
    }
    t.model = model;
    t.init_count = 1;
    return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
    // Surplus calls are ignored, so the count never goes below 0. Loaded libraries are not
    // touched.
    if (t_state.init_count > 0) --t_state.init_count;
}

HRESULT CoGetClassObject(REFCLSID clsid, uint32_t clsctx, void*, REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (t_state.init_count == 0) return CO_E_NOTINITIALIZED;
    // Only in-process servers can be loaded, so a request without either in-process bit finds no
    // class.
    if (!(clsctx & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
    try {
        ClassRecord rec;
        if (!registry_find(clsid, rec)) return REGDB_E_CLASSNOTREG;
        DllGetClassObjectFn fn = nullptr;
        HRESULT hr = class_object_fn(rec.path, fn);
        if (FAILED(hr)) return hr;
        // From here the result is the server's own answer, passed on unchanged.
        return fn(clsid, iid, ppv);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t clsctx, REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (t_state.init_count == 0) return CO_E_NOTINITIALIZED;
    if (outer) return CLASS_E_NOAGGREGATION;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, clsctx, nullptr, IID_IClassFactory, factory.put_void());
    if (FAILED(hr)) return hr;
    // Covers a server that reports success but hands out no factory.
    if (!factory) return E_UNEXPECTED;
    return factory->CreateInstance(nullptr, iid, ppv);
}

HRESULT CLSIDFromProgID(const OLECHAR* progid, CLSID* clsid) {
    if (!progid || !clsid) return E_INVALIDARG;
    try {
        ClassRecord rec;
        // registry_find_progid turns its own exceptions into false, so a failure inside it also
        // ends as CO_E_CLASSSTRING. *clsid is written only on success.
        if (!registry_find_progid(from_wide(progid), rec)) return CO_E_CLASSSTRING;
        *clsid = rec.clsid;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // extern "C"

// ---- error description -------------------------------------------------------------------------
void set_error_info(std::string_view source, std::string_view description) {
    try {
        // Both strings are built before the assignment. If memory runs out, the flag is cleared,
        // so an older description is not taken for this error.
        t_state.error = {std::string(source), std::string(description)};
        t_state.has_error = true;
    } catch (...) {
        t_state.has_error = false;
    }
}

void clear_error_info() { t_state.has_error = false; }

bool get_error_info(ErrorInfo& out) {
    if (!t_state.has_error) return false;
    // Reading takes the description: a second call without a new set_error_info returns false.
    t_state.has_error = false;
    out = std::move(t_state.error);
    return true;
}

// ---- late binding ----------------------------------------------------------------------------
namespace {
// Shared path of DispGet, DispPut and DispCall: resolves the name to an id, invokes it, and turns
// a filled EXCEPINFO into this thread's error description and a plain result code.
HRESULT invoke(IDispatch* obj, std::string_view name, uint16_t flags, DISPPARAMS& params, VARIANT* result) try {
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = DispGetId(obj, name, &id);
    if (FAILED(hr)) return hr;
    EXCEPINFO ex{};
    uint32_t arg_err = 0;
    hr = obj->Invoke(id, GUID_NULL, 0, flags, &params, result, &ex, &arg_err);
    if (hr == DISP_E_EXCEPTION) {
        // Hand the server's description on as this thread's error description.
        if (ex.pfnDeferredFillIn) ex.pfnDeferredFillIn(&ex);
        // Read after the deferred fill-in, which may be what supplies these texts.
        set_error_info(bstr_to_utf8(ex.bstrSource), bstr_to_utf8(ex.bstrDescription));
        // The caller sees the server's real code: if Invoke returns DISP_E_EXCEPTION with scode
        // E_INVALIDARG, the result is E_INVALIDARG. An scode that is no failure, such as 0, leaves
        // DISP_E_EXCEPTION in place.
        if (FAILED(ex.scode)) hr = ex.scode;
    }
    // The texts belong to the caller of Invoke, whatever it returned. ex starts zeroed, so those
    // the server left alone are null.
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
    return hr;
} catch (...) {
    return E_OUTOFMEMORY;
}
}  // namespace

HRESULT DispGetId(IDispatch* obj, std::string_view name, DISPID* id) {
    if (!obj || !id) return E_POINTER;
    try {
        std::u16string w = utf8_to_utf16(name);
        // GetIDsOfNames takes non-const text, hence the local string rather than a view.
        OLECHAR* names[] = {w.data()};
        return obj->GetIDsOfNames(GUID_NULL, names, 1, 0, id);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT DispGet(IDispatch* obj, std::string_view name, VARIANT* result) {
    if (!obj || !result) return E_POINTER;
    // Frees the old value before the server writes over it, so result must be an initialised
    // VARIANT. The old value is gone even when the call then fails.
    VariantClear(result);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return invoke(obj, name, DISPATCH_PROPERTYGET, none, result);
}

HRESULT DispPut(IDispatch* obj, std::string_view name, const VARIANT& value) {
    if (!obj) return E_POINTER;
    VARIANT arg = value;  // a view: Invoke does not take ownership of its arguments
    DISPID named = DISPID_PROPERTYPUT;
    // One argument, named DISPID_PROPERTYPUT: the only shape disp_prepare accepts for a put.
    DISPPARAMS p{&arg, &named, 1, 1};
    return invoke(obj, name, DISPATCH_PROPERTYPUT, p, nullptr);
}

HRESULT DispCall(IDispatch* obj, std::string_view name, const VARIANT* args, uint32_t count, VARIANT* result) {
    if (!obj || (count && !args)) return E_POINTER;
    try {
        // Plain VARIANT copies that share text and objects with args; nothing is cleared here, so
        // ownership stays with the caller. Arguments 1, 2, 3 reach Invoke as 3, 2, 1.
        std::vector<VARIANT> rev(args, args + count);  // Invoke wants them last first
        std::reverse(rev.begin(), rev.end());
        DISPPARAMS p{rev.data(), nullptr, count, 0};
        // Receives a return value the caller did not ask for and frees it on the way out.
        Variant scratch;
        if (result) VariantClear(result);
        return invoke(obj, name, DISPATCH_METHOD, p, result ? result : &scratch);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// ---- registration of servers -------------------------------------------------------------------
HRESULT register_server(std::span<const ClassEntry> classes, const void* address_in_module) noexcept {
    try {
        Dl_info info{};
        char real[PATH_MAX];
        // realpath makes the name absolute and resolves links; registry_add refuses a path that is
        // not absolute.
        if (!dladdr(address_in_module, &info) || !info.dli_fname || !realpath(info.dli_fname, real))
            return SELFREG_E_CLASS;
        std::vector<ClassRecord> recs;
        // Null texts become empty, which registry_add stores as no ProgID and as the "Apartment"
        // model.
        for (const ClassEntry& c : classes)
            recs.push_back({c.clsid, c.progid ? c.progid : "", c.threading_model ? c.threading_model : "", real});
        HRESULT hr = registry_add(recs);
        // An entry the registry refuses, such as a ProgID with a blank, is reported as a
        // registration error of the class.
        return hr == E_INVALIDARG ? SELFREG_E_CLASS : hr;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Removes by class id alone, so a record goes even if its path names another library.
HRESULT unregister_server(std::span<const ClassEntry> classes) noexcept {
    try {
        std::vector<CLSID> ids;
        for (const ClassEntry& c : classes) ids.push_back(c.clsid);
        return registry_remove(ids);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace qv::com
