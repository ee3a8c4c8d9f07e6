#pragma once
// The client side: per-thread initialisation, creation by class id or ProgID, late-bound
// property access by name, and the per-thread last error description.
#include <string>
#include <string_view>

#include "qv/com/interfaces.hpp"

namespace qv::com {

constexpr uint32_t COINIT_MULTITHREADED = 0x0;
constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;

constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr uint32_t CLSCTX_INPROC_HANDLER = 0x2;
constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
constexpr uint32_t CLSCTX_REMOTE_SERVER = 0x10;
constexpr uint32_t CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                CLSCTX_REMOTE_SERVER;

// A server library's entry points, as CoCreateInstance looks them up.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** ppv);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

extern "C" {
// Counts per thread: S_OK for the first call, S_FALSE for each further one, RPC_E_CHANGED_MODE
// when the thread already runs in the other model. Each success needs one CoUninitialize.
QV_COM_API HRESULT CoInitializeEx(void* reserved, uint32_t coinit);
QV_COM_API HRESULT CoInitialize(void* reserved);  // apartment-threaded
QV_COM_API void CoUninitialize();

// Looks the class up in the class registry, loads its library once per process (never
// unloaded: workers may still run its code) and asks its class factory for the object.
// CO_E_NOTINITIALIZED on a thread that has not initialised, REGDB_E_CLASSNOTREG for a class
// that is not registered, CO_E_DLLNOTFOUND / CO_E_ERRORINDLL for a library that cannot be
// loaded or lacks DllGetClassObject, CLASS_E_NOAGGREGATION for an outer object.
QV_COM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, uint32_t clsctx, REFIID iid, void** ppv);
QV_COM_API HRESULT CoGetClassObject(REFCLSID clsid, uint32_t clsctx, void* reserved, REFIID iid, void** ppv);

// ProgIDs match without regard to case. CO_E_CLASSSTRING when none is registered.
QV_COM_API HRESULT CLSIDFromProgID(const OLECHAR* progid, CLSID* clsid);
// "{8-4-4-4-12}" -> id; CO_E_CLASSSTRING for any other text.
QV_COM_API HRESULT CLSIDFromString(const OLECHAR* text, CLSID* clsid);
// Writes "{...}" and its NUL into buf (at least 39 characters); the count written, 0 if too small.
QV_COM_API int StringFromGUID2(REFCLSID id, OLECHAR* buf, int size);
}

// ---- last error description (the role of SetErrorInfo / GetErrorInfo) ------------------------
// One per thread. A server sets it just before it returns a failure; the caller takes it
// (which clears it).
struct ErrorInfo {
    std::string source;
    std::string description;
};
QV_COM_API void set_error_info(std::string_view source, std::string_view description);
QV_COM_API void clear_error_info();
// False when no description is pending.
QV_COM_API bool get_error_info(ErrorInfo& out);
// Sets the description and returns hr, for `return error(E_FAIL, "...", "...")`.
inline HRESULT error(HRESULT hr, std::string_view source, std::string_view description) {
    set_error_info(source, description);
    return hr;
}

// ---- late binding by name --------------------------------------------------------------------
// Names match as IDispatch::GetIDsOfNames of the object matches them (here: without regard to
// case). The result variant is overwritten (cleared first).
QV_COM_API HRESULT DispGetId(IDispatch* obj, std::string_view name, DISPID* id);
QV_COM_API HRESULT DispGet(IDispatch* obj, std::string_view name, VARIANT* result);
QV_COM_API HRESULT DispPut(IDispatch* obj, std::string_view name, const VARIANT& value);
// Calls a method with the given arguments in natural order (the first argument first).
QV_COM_API HRESULT DispCall(IDispatch* obj, std::string_view name, const VARIANT* args, uint32_t count,
                            VARIANT* result);

// Creates by class id into a ComPtr.
template <class T>
HRESULT create_instance(REFCLSID clsid, ComPtr<T>& out, uint32_t clsctx = CLSCTX_ALL) {
    return CoCreateInstance(clsid, nullptr, clsctx, T::iid, out.put_void());
}

}  // namespace qv::com
