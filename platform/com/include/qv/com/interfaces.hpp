#pragma once
// The three base interfaces, as abstract classes with their methods in the fixed order that
// callers in other modules rely on, and ComPtr, the reference holder.
//
// An interface names its id as `static constexpr IID iid` and its parent as `base_interface`
// (void for IUnknown); the server templates walk that chain to answer QueryInterface.
#include <utility>

#include "qv/com/types.hpp"

namespace qv::com {

class IUnknown {
public:
    using base_interface = void;
    static constexpr IID iid = make_guid("{00000000-0000-0000-C000-000000000046}");

    virtual HRESULT QueryInterface(REFIID iid, void** ppv) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~IUnknown() = default;  // objects are destroyed by Release only
};

class IClassFactory : public IUnknown {
public:
    using base_interface = IUnknown;
    static constexpr IID iid = make_guid("{00000001-0000-0000-C000-000000000046}");

    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) = 0;
    virtual HRESULT LockServer(int lock) = 0;

protected:
    ~IClassFactory() = default;
};

// There is no type library: GetTypeInfoCount answers 0 and GetTypeInfo E_NOTIMPL.
class IDispatch : public IUnknown {
public:
    using base_interface = IUnknown;
    static constexpr IID iid = make_guid("{00020400-0000-0000-C000-000000000046}");

    virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(uint32_t index, LCID lcid, void** type_info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID reserved, OLECHAR** names, uint32_t count, LCID lcid, DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID reserved, LCID lcid, uint16_t flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excep, uint32_t* arg_err) = 0;

protected:
    ~IDispatch() = default;
};

inline constexpr const IID& IID_IUnknown = IUnknown::iid;
inline constexpr const IID& IID_IClassFactory = IClassFactory::iid;
inline constexpr const IID& IID_IDispatch = IDispatch::iid;

// Holds one reference to an interface.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference (AddRef); use attach() to adopt one.
    explicit ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~ComPtr() { reset(); }

    static ComPtr attach(T* p) {
        ComPtr r;
        r.p_ = p;
        return r;
    }
    T* detach() { return std::exchange(p_, nullptr); }
    void reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Releases what is held and gives the slot to an out-parameter.
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

    template <class U>
    HRESULT as(ComPtr<U>& out) const {
        if (!p_) return E_POINTER;
        return p_->QueryInterface(U::iid, out.put_void());
    }
    template <class U>
    ComPtr<U> as() const {
        ComPtr<U> r;
        as(r);
        return r;
    }

private:
    T* p_ = nullptr;
};

}  // namespace qv::com
