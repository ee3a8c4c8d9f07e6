// A one-class server library, as a real server is built: the four entry points, exported
// through a version script, over the runtime's server templates.
#include <stdexcept>
#include <string>

#include "fake_widget.hpp"

namespace fake {
namespace {

class Widget final : public DispatchObject<Widget, IWidget, IWidgetInfo> {
public:
    HRESULT get_Name(BSTR* v) override { return copy_out(name_, v); }
    HRESULT put_Name(BSTR v) override {
        name_ = Bstr(bstr_view(v));
        return S_OK;
    }
    HRESULT get_Count(int32_t* v) override { return out(count_, v); }
    HRESULT put_Count(int32_t* v) override {
        if (!v) return E_POINTER;
        count_ = *v;
        return S_OK;
    }
    HRESULT get_Price(CY* v) override { return out(price_, v); }
    HRESULT put_Price(CY v) override {
        price_ = v;
        return S_OK;
    }
    HRESULT get_Ratio(float* v) override { return out(ratio_, v); }
    HRESULT put_Ratio(float v) override {
        ratio_ = v;
        return S_OK;
    }
    HRESULT get_Flag(VARIANT_BOOL* v) override { return out(flag_, v); }
    HRESULT put_Flag(VARIANT_BOOL v) override {
        flag_ = v;
        return S_OK;
    }
    HRESULT get_Tag(VARIANT* v) override { return v ? VariantCopy(v, &tag_) : E_POINTER; }
    HRESULT put_Tag(VARIANT v) override { return VariantCopy(&tag_, &v); }
    HRESULT get_Small(uint8_t* v) override { return out(small_, v); }
    HRESULT put_Small(uint8_t v) override {
        small_ = v;
        return S_OK;
    }
    HRESULT Add(int32_t n, int32_t* sum) override {
        if (!sum) return E_POINTER;
        if (n < 0) return error(E_INVALIDARG, "FakeCom.Widget", "负数 not allowed");
        *sum = count_ + n;
        return S_OK;
    }
    int32_t Instances() override { return static_cast<int32_t>(module_counts.objects.load()); }

    // Late-bound form of Add: one argument, result in the return value.
    HRESULT call_Add(DISPPARAMS& p, VARIANT* result) {
        if (p.cArgs != 1) return DISP_E_BADPARAMCOUNT;
        Variant n;
        HRESULT hr = VariantChangeType(&n, disp_arg(p, 0), 0, VT_I4);
        if (FAILED(hr)) return hr;
        int32_t sum = 0;
        hr = Add(n.lVal, &sum);
        if (FAILED(hr)) return hr;
        result->vt = VT_I4;
        result->lVal = sum;
        return S_OK;
    }

    // A member whose code throws: the exception must stop at Invoke.
    HRESULT call_Boom(DISPPARAMS&, VARIANT*) { throw std::runtime_error("boom"); }

    static std::span<const DispMember<Widget>> dispatch_members() {
        static constexpr DispMember<Widget> members[] = {
            disp_property<&Widget::get_Name, &Widget::put_Name>("Name", 1),
            disp_property<&Widget::get_Count, &Widget::put_Count>("Count", 2),
            disp_property<&Widget::get_Price, &Widget::put_Price>("Price", 3),
            disp_property<&Widget::get_Ratio, &Widget::put_Ratio>("Ratio", 4),
            disp_property<&Widget::get_Flag, &Widget::put_Flag, VT_BOOL>("Flag", 5),
            disp_property<&Widget::get_Tag, &Widget::put_Tag>("Tag", 6),
            disp_property<&Widget::get_Small, &Widget::put_Small>("Small", 7),
            disp_method<&Widget::call_Add>("Add", 8),
            disp_getter<&Widget::get_Count>("ReadOnlyCount", 9),
            disp_method<&Widget::call_Boom>("Boom", 10),
        };
        return members;
    }

private:
    template <class V>
    static HRESULT out(const V& value, V* v) {
        if (!v) return E_POINTER;
        *v = value;
        return S_OK;
    }
    static HRESULT copy_out(const Bstr& s, BSTR* v) {
        if (!v) return E_POINTER;
        *v = bstr_from_utf16(s.view());
        return S_OK;
    }

    Bstr name_;
    int32_t count_ = 0;
    CY price_{0};
    float ratio_ = 0;
    VARIANT_BOOL flag_ = VARIANT_FALSE;
    Variant tag_;
    uint8_t small_ = 0;
};

constexpr ClassEntry kClasses[] = {{CLSID_Widget, kProgId, "Apartment", &class_object<Widget>}};

}  // namespace
}  // namespace fake

using namespace qv::com;

extern "C" QV_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    return get_class_object(fake::kClasses, clsid, iid, ppv);
}
extern "C" QV_COM_EXPORT HRESULT DllCanUnloadNow() { return can_unload_now(); }
extern "C" QV_COM_EXPORT HRESULT DllRegisterServer() {
    return register_server(fake::kClasses, reinterpret_cast<const void*>(&DllRegisterServer));
}
extern "C" QV_COM_EXPORT HRESULT DllUnregisterServer() { return unregister_server(fake::kClasses); }
