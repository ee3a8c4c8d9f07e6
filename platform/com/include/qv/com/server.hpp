#pragma once
// The server side: objects with an atomic reference count that count themselves in their
// module, a class factory, the table of classes behind DllGetClassObject, the registration that
// DllRegisterServer / DllUnregisterServer do, and a table-driven IDispatch.
//
//   class Thing final : public DispatchObject<Thing, IThing> { ... dispatch_members() ... };
//   constexpr ClassEntry classes[] = {{CLSID_Thing, "Lib.Thing", "Apartment", &class_object<Thing>}};
//   extern "C" QV_COM_EXPORT HRESULT DllGetClassObject(REFCLSID c, REFIID i, void** p)
//       { return get_class_object(classes, c, i, p); }
#include <atomic>
#include <new>
#include <span>
#include <type_traits>

#include "qv/com/client.hpp"
#include "qv/com/interfaces.hpp"

// The four entry points of a server library are the only things it exports.
#define QV_COM_EXPORT __attribute__((visibility("default")))

namespace qv::com {

// Live objects and LockServer locks of ONE server library. Hidden, so that every module that
// includes this header has its own counts, whatever its build flags.
struct ModuleCounts {
    std::atomic<long> objects{0};
    std::atomic<long> locks{0};
};
__attribute__((visibility("hidden"))) inline ModuleCounts module_counts;

// What DllCanUnloadNow answers: S_OK only when no object lives and no lock is held.
inline HRESULT can_unload_now() {
    return module_counts.objects.load() == 0 && module_counts.locks.load() == 0 ? S_OK : S_FALSE;
}

namespace detail {
template <class I>
constexpr bool chain_has(REFIID iid) {
    if (iid == I::iid) return true;
    if constexpr (std::is_void_v<typename I::base_interface>)
        return false;
    else
        return chain_has<typename I::base_interface>(iid);
}
}  // namespace detail

// Implements IUnknown for Derived over the listed interfaces (each with its parents).
// The count starts at 0; create_object / new_object take the first reference.
template <class Derived, class... Interfaces>
class Object : public Interfaces... {
public:
    Object() { module_counts.objects.fetch_add(1); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() { module_counts.objects.fetch_sub(1); }

    HRESULT QueryInterface(REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        void* p = nullptr;
        ((p = p ? p : (detail::chain_has<Interfaces>(iid) ? static_cast<Interfaces*>(this) : nullptr)), ...);
        *ppv = p;
        if (!p) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    uint32_t AddRef() override { return refs_.fetch_add(1) + 1; }
    uint32_t Release() override {
        uint32_t n = refs_.fetch_sub(1) - 1;
        if (n == 0) delete static_cast<Derived*>(this);
        return n;
    }

private:
    std::atomic<uint32_t> refs_{0};
};

// A new object holding one reference (nullptr when out of memory or the constructor threw).
template <class T, class... A>
T* new_object(A&&... args) noexcept {
    try {
        T* p = new T(std::forward<A>(args)...);
        p->AddRef();
        return p;
    } catch (...) {
        return nullptr;
    }
}

template <class T>
HRESULT create_object(REFIID iid, void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    T* p = new_object<T>();
    if (!p) return E_OUTOFMEMORY;
    HRESULT hr = p->QueryInterface(iid, ppv);
    p->Release();
    return hr;
}

template <class T>
class ClassFactory final : public Object<ClassFactory<T>, IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return create_object<T>(iid, ppv);
    }
    HRESULT LockServer(int lock) override {
        if (lock)
            module_counts.locks.fetch_add(1);
        else
            module_counts.locks.fetch_sub(1);
        return S_OK;
    }
};

// ---- the classes of a server library ---------------------------------------------------------
struct ClassEntry {
    CLSID clsid;
    const char* progid;
    const char* threading_model;
    HRESULT (*get_class_object)(REFIID iid, void** ppv);
};

template <class T>
HRESULT class_object(REFIID iid, void** ppv) noexcept {
    return create_object<ClassFactory<T>>(iid, ppv);
}

inline HRESULT get_class_object(std::span<const ClassEntry> classes, REFCLSID clsid, REFIID iid,
                                void** ppv) noexcept {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (const ClassEntry& c : classes)
        if (c.clsid == clsid) return c.get_class_object(iid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Writes the classes into the class registry with the path of the library that holds
// `address_in_module` (pass the address of one of its own functions). SELFREG_E_CLASS when that
// path cannot be found, REGDB_E_WRITEREGDB when the registry cannot be written.
QV_COM_API HRESULT register_server(std::span<const ClassEntry> classes, const void* address_in_module) noexcept;
QV_COM_API HRESULT unregister_server(std::span<const ClassEntry> classes) noexcept;

}  // namespace qv::com

#include "qv/com/dispatch.hpp"
