// The runtime from a client's side, against the fake server library loaded by class id.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_widget.hpp"
#include "qv/fs.hpp"
#include "qvtest/temp_dir.hpp"

using namespace qv::com;
using fake::IWidget;
using fake::IWidgetInfo;

namespace {

constexpr CLSID kUnregistered = make_guid("{DEADBEEF-0000-4000-8000-000000000001}");

// The server's own entry points, looked up in the already-loaded library as a test would.
template <class F>
F* server_entry(const char* name) {
    void* h = dlopen(FAKECOM_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!h) return nullptr;
    return reinterpret_cast<F*>(dlsym(h, name));  // kept open: the library stays in the process
}

// A value as text, written here independently of the runtime's own conversions.
std::string show(const VARIANT& v) {
    std::ostringstream o;
    switch (v.vt) {
    case VT_EMPTY: return "empty";
    case VT_I2: o << "i2:" << v.iVal; break;
    case VT_I4: o << "i4:" << v.lVal; break;
    case VT_UI1: o << "ui1:" << int(v.bVal); break;
    case VT_R4: o << "r4:" << v.fltVal; break;
    case VT_R8: o << "r8:" << v.dblVal; break;
    case VT_CY: o << "cy:" << v.cyVal.int64; break;
    case VT_BOOL: o << "bool:" << v.boolVal; break;
    case VT_BSTR: o << "bstr:" << bstr_to_utf8(v.bstrVal); break;
    default: o << "vt" << v.vt;
    }
    return o.str();
}

class Com : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = qvtest::make_temp_dir("qvcom");
        ASSERT_FALSE(dir_.empty());
        reg_ = dir_ + "/classes";
        setenv("QV_COM_REGISTRY", reg_.c_str(), 1);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        qvtest::remove_tree(dir_);
    }
    void register_fake() {
        auto* reg = server_entry<HRESULT()>("DllRegisterServer");
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
    }
    ComPtr<IWidget> make_widget() {
        ComPtr<IWidget> w;
        EXPECT_EQ(create_instance(fake::CLSID_Widget, w), S_OK);
        return w;
    }
    std::string dir_, reg_;
};

TEST(ComTypes, GuidParseAndFormat) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"{44B0E0D1-39E1-49C9-A81E-9AD95B9A68CC}", true},
        {"44b0e0d1-39e1-49c9-a81e-9ad95b9a68cc", true},
        {"{44B0E0D1-39E1-49C9-A81E-9AD95B9A68C}", false},
        {"{44B0E0D1-39E1-49C9-A81E-9AD95B9A68CC", false},
        {"{44B0E0D1+39E1-49C9-A81E-9AD95B9A68CC}", false},
        {"{44B0E0D1-39E1-49C9-A81E-9AD95B9A68CG}", false},
        {"", false},
    };
    for (const Case& c : cases) {
        GUID g{};
        EXPECT_EQ(parse_guid(c.text, g), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(format_guid(g), "{44B0E0D1-39E1-49C9-A81E-9AD95B9A68CC}");
        }
    }
    constexpr GUID d = make_guid("{00020400-0000-0000-C000-000000000046}");
    static_assert(d == IID_IDispatch && d.Data1 == 0x00020400 && d.Data4[0] == 0xC0 && d.Data4[7] == 0x46);
    OLECHAR buf[39];
    ASSERT_EQ(StringFromGUID2(d, buf, 39), 39);
    CLSID back{};
    EXPECT_EQ(CLSIDFromString(buf, &back), S_OK);
    EXPECT_EQ(back, d);
    EXPECT_EQ(StringFromGUID2(d, buf, 38), 0);
    EXPECT_EQ(CLSIDFromString(u"{not a guid}", &back), CO_E_CLASSSTRING);
}

TEST(ComTypes, BstrLengthPrefixAndChineseRoundTrip) {
    const std::string text = "收银台一号 POS";
    BSTR b = bstr_from_utf8(text);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 9u);
    EXPECT_EQ(SysStringByteLen(b), 18u);
    uint32_t prefix;
    std::memcpy(&prefix, reinterpret_cast<const char*>(b) - 4, 4);
    EXPECT_EQ(prefix, 18u);
    EXPECT_EQ(b[9], 0);
    EXPECT_EQ(bstr_to_utf8(b), text);
    SysFreeString(b);

    // An embedded NUL counts: the length is the prefix, not the first NUL.
    BSTR z = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(SysStringLen(z), 3u);
    EXPECT_TRUE(SysReAllocString(&z, u"收"));
    EXPECT_EQ(SysStringLen(z), 1u);
    SysFreeString(z);

    // Null is the empty text everywhere.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(bstr_to_utf8(nullptr), "");
    SysFreeString(nullptr);
}

TEST(ComTypes, VariantChangeTypeTable) {
    struct Case {
        Variant src;
        VARTYPE vt;
        uint16_t flags;
        HRESULT hr;
        const char* want;
    };
    const Case cases[] = {
        // Fractions round half to even.
        {Variant::r8(2.5), VT_I4, 0, S_OK, "i4:2"},
        {Variant::r8(3.5), VT_I4, 0, S_OK, "i4:4"},
        {Variant::r8(-2.5), VT_I4, 0, S_OK, "i4:-2"},
        {Variant::str(" 12.5 "), VT_I4, 0, S_OK, "i4:12"},
        {Variant::str("13.5"), VT_I2, 0, S_OK, "i2:14"},
        {Variant::cy(25000), VT_I4, 0, S_OK, "i4:2"},
        // Currency keeps four decimals, exactly from text.
        {Variant::str("1.23455"), VT_CY, 0, S_OK, "cy:12346"},
        {Variant::str("1.23445"), VT_CY, 0, S_OK, "cy:12344"},
        {Variant::str("1.234450001"), VT_CY, 0, S_OK, "cy:12345"},
        {Variant::str("-0.00005"), VT_CY, 0, S_OK, "cy:0"},
        {Variant::str("99999999999999.9999"), VT_CY, 0, S_OK, "cy:999999999999999999"},
        {Variant::r8(12.34567), VT_CY, 0, S_OK, "cy:123457"},
        {Variant::r8(1e300), VT_CY, 0, DISP_E_OVERFLOW, ""},
        {Variant::i4(-7), VT_CY, 0, S_OK, "cy:-70000"},
        {Variant::cy(123456), VT_BSTR, 0, S_OK, "bstr:12.3456"},
        {Variant::cy(120000), VT_BSTR, 0, S_OK, "bstr:12"},
        {Variant::cy(-5), VT_BSTR, 0, S_OK, "bstr:-0.0005"},
        {Variant::cy(INT64_MIN), VT_BSTR, 0, S_OK, "bstr:-922337203685477.5808"},
        // Numbers and text, without the locale.
        {Variant::r8(0.1), VT_BSTR, 0, S_OK, "bstr:0.1"},
        {Variant::r4(0.1f), VT_BSTR, 0, S_OK, "bstr:0.1"},
        {Variant::r8(-1234.5), VT_BSTR, 0, S_OK, "bstr:-1234.5"},
        {Variant::i4(-42), VT_BSTR, 0, S_OK, "bstr:-42"},
        {Variant::ui1(200), VT_BSTR, 0, S_OK, "bstr:200"},
        {Variant::str("1e3"), VT_R8, 0, S_OK, "r8:1000"},
        {Variant::str("0.00011"), VT_R8, 0, S_OK, "r8:0.00011"},  // decimals beyond currency kept
        {Variant::str("0.00011"), VT_CY, 0, S_OK, "cy:1"},
        {Variant::str("+-5"), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
        {Variant::str("+7"), VT_I4, 0, S_OK, "i4:7"},
        {Variant::str("3.25"), VT_R4, 0, S_OK, "r4:3.25"},
        {Variant::str(""), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
        {Variant::str("12abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
        {Variant::str("1,5"), VT_R8, 0, DISP_E_TYPEMISMATCH, ""},
        {Variant::str("nan"), VT_R8, 0, DISP_E_TYPEMISMATCH, ""},
        // Ranges.
        {Variant::i4(70000), VT_I2, 0, DISP_E_OVERFLOW, ""},
        {Variant::i4(-1), VT_UI1, 0, DISP_E_OVERFLOW, ""},
        {Variant::i4(255), VT_UI1, 0, S_OK, "ui1:255"},
        {Variant::r8(2147483647.4), VT_I4, 0, S_OK, "i4:2147483647"},
        {Variant::r8(2147483648.0), VT_I4, 0, DISP_E_OVERFLOW, ""},
        {Variant::r8(1e39), VT_R4, 0, DISP_E_OVERFLOW, ""},
        // Booleans, empty and null.
        {Variant::boolean(true), VT_I4, 0, S_OK, "i4:-1"},
        {Variant::boolean(true), VT_BSTR, 0, S_OK, "bstr:-1"},
        {Variant::boolean(false), VT_BSTR, VARIANT_ALPHABOOL, S_OK, "bstr:False"},
        {Variant::str("true"), VT_BOOL, 0, S_OK, "bool:-1"},
        {Variant::str("0"), VT_BOOL, 0, S_OK, "bool:0"},
        {Variant::r8(0.25), VT_BOOL, 0, S_OK, "bool:-1"},
        {Variant(), VT_I4, 0, S_OK, "i4:0"},
        {Variant(), VT_BSTR, 0, S_OK, "bstr:"},
        {[] { Variant v; v.vt = VT_NULL; return v; }(), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
        {Variant::i4(5), 0x77, 0, DISP_E_BADVARTYPE, ""},
    };
    for (const Case& c : cases) {
        Variant out = Variant::i4(99);
        HRESULT hr = VariantChangeType(&out, &c.src, c.flags, c.vt);
        EXPECT_EQ(hr, c.hr) << show(c.src) << " -> vt " << c.vt;
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(show(out), c.want) << show(c.src);
        } else {
            EXPECT_EQ(show(out), "i4:99") << "a failed change leaves the target alone";
        }
    }
    // Past 2^53 ten-thousandths a text keeps its own nearest double, not one rounded twice.
    Variant big = Variant::str("7777777775122.7737"), r8;
    ASSERT_EQ(VariantChangeType(&r8, &big, 0, VT_R8), S_OK);
    EXPECT_EQ(r8.dblVal, 7777777775122.7737);
}

TEST(ComTypes, VariantByRefSourcesAndInPlaceChange) {
    int32_t n = 17;
    Variant ref;
    ref.vt = VT_I4 | VT_BYREF;
    ref.plVal = &n;
    Variant out;
    ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(show(out), "bstr:17");
    Variant copy;
    ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);
    EXPECT_EQ(show(copy), "i4:17");
    // VariantClear of a reference leaves what it points at alone.
    ASSERT_EQ(VariantClear(&ref), S_OK);
    EXPECT_EQ(n, 17);

    // In place: the text is converted and the old text freed (the sanitizer build checks it).
    Variant s = Variant::str("  -3  ");
    ASSERT_EQ(VariantChangeType(&s, &s, 0, VT_I2), S_OK);
    EXPECT_EQ(show(s), "i2:-3");
    Variant t = Variant::str("收银");
    ASSERT_EQ(VariantCopyInd(&t, &t), S_OK);
    EXPECT_EQ(show(t), "bstr:收银");
}

TEST_F(Com, CreateByClassIdAndProgIdWithBalancedReferences) {
    register_fake();
    auto* can_unload = server_entry<HRESULT()>("DllCanUnloadNow");
    ASSERT_NE(can_unload, nullptr);
    EXPECT_EQ(can_unload(), S_OK);

    CLSID by_progid{};
    EXPECT_EQ(CLSIDFromProgID(u"fakecom.WIDGET", &by_progid), S_OK);  // case does not matter
    EXPECT_EQ(by_progid, fake::CLSID_Widget);
    EXPECT_EQ(CLSIDFromProgID(u"FakeCom.Nothing", &by_progid), CO_E_CLASSSTRING);

    IWidget* raw = nullptr;
    ASSERT_EQ(CoCreateInstance(by_progid, nullptr, CLSCTX_ALL, IWidget::iid, reinterpret_cast<void**>(&raw)), S_OK);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(can_unload(), S_FALSE);

    // The QueryInterface table: every interface of the chain and the second one; one identity.
    IUnknown* unk1 = nullptr;
    IUnknown* unk2 = nullptr;
    IDispatch* disp = nullptr;
    IWidgetInfo* info = nullptr;
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(raw->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk1)), S_OK);
    EXPECT_EQ(raw->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK);
    EXPECT_EQ(raw->QueryInterface(IWidgetInfo::iid, reinterpret_cast<void**>(&info)), S_OK);
    EXPECT_EQ(info->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk2)), S_OK);
    EXPECT_EQ(unk1, unk2);
    EXPECT_EQ(static_cast<void*>(disp), static_cast<void*>(raw));
    EXPECT_EQ(raw->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(raw->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(info->Instances(), 1);

    // 1 from creation + 4 from QueryInterface: the last Release destroys it.
    EXPECT_EQ(raw->AddRef(), 6u);
    EXPECT_EQ(raw->Release(), 5u);
    unk1->Release();
    unk2->Release();
    disp->Release();
    info->Release();
    EXPECT_EQ(can_unload(), S_FALSE);
    EXPECT_EQ(raw->Release(), 0u);
    EXPECT_EQ(can_unload(), S_OK);

    // A held factory lock keeps the library in use.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(fake::CLSID_Widget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.put_void()),
              S_OK);
    ASSERT_EQ(factory->LockServer(1), S_OK);
    factory.reset();
    EXPECT_EQ(can_unload(), S_FALSE);
    ASSERT_EQ(CoGetClassObject(fake::CLSID_Widget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.put_void()),
              S_OK);
    IUnknown* outer = factory.get();
    void* p = nullptr;
    EXPECT_EQ(factory->CreateInstance(outer, IWidget::iid, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(factory->LockServer(0), S_OK);
    factory.reset();
    EXPECT_EQ(can_unload(), S_OK);
}

TEST_F(Com, CreationFailures) {
    register_fake();
    // A class whose library is missing, and one whose library is no server.
    constexpr CLSID kMissing = make_guid("{DEADBEEF-0000-4000-8000-000000000002}");
    constexpr CLSID kNoServer = make_guid("{DEADBEEF-0000-4000-8000-000000000003}");
    ClassRecord extra[] = {{kMissing, "Fake.Missing", "Apartment", dir_ + "/gone.so"},
                           {kNoServer, "Fake.NoServer", "Apartment", QVCOM_PATH}};
    ASSERT_EQ(registry_add(extra), S_OK);

    struct Case {
        const char* what;
        CLSID clsid;
        IUnknown* outer;
        uint32_t ctx;
        HRESULT hr;
    } cases[] = {
        {"unregistered", kUnregistered, nullptr, CLSCTX_ALL, REGDB_E_CLASSNOTREG},
        {"outer object", fake::CLSID_Widget, reinterpret_cast<IUnknown*>(8), CLSCTX_ALL, CLASS_E_NOAGGREGATION},
        {"out of process only", fake::CLSID_Widget, nullptr, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
        {"library missing", kMissing, nullptr, CLSCTX_ALL, CO_E_DLLNOTFOUND},
        {"no DllGetClassObject", kNoServer, nullptr, CLSCTX_ALL, CO_E_ERRORINDLL},
    };
    for (const Case& c : cases) {
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, c.outer, c.ctx, IID_IUnknown, &p), c.hr) << c.what;
        EXPECT_EQ(p, nullptr) << c.what;
    }
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(fake::CLSID_Widget, nullptr, CLSCTX_ALL, IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(CoCreateInstance(fake::CLSID_Widget, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);

    // After unregistering, the class is refused again although its library stays loaded.
    auto* unreg = server_entry<HRESULT()>("DllUnregisterServer");
    ASSERT_EQ(unreg(), S_OK);
    EXPECT_EQ(CoCreateInstance(fake::CLSID_Widget, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
}

TEST_F(Com, InitialisationCountsPerThread) {
    register_fake();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    EXPECT_TRUE(make_widget());  // still initialised once (by SetUp)

    HRESULT other = S_OK, after = S_OK, mta = S_OK;
    std::thread t([&] {
        void* p = nullptr;
        other = CoCreateInstance(fake::CLSID_Widget, nullptr, CLSCTX_ALL, IID_IUnknown, &p);
        mta = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        after = CoCreateInstance(fake::CLSID_Widget, nullptr, CLSCTX_ALL, IID_IUnknown, &p);
        if (p) static_cast<IUnknown*>(p)->Release();
        CoUninitialize();
    });
    t.join();
    EXPECT_EQ(other, CO_E_NOTINITIALIZED);
    EXPECT_EQ(mta, S_OK);
    EXPECT_EQ(after, S_OK);

    CoUninitialize();
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(fake::CLSID_Widget, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_NOTINITIALIZED);
    CoUninitialize();  // one too many: harmless
    ASSERT_EQ(CoInitialize(nullptr), S_OK);  // for TearDown
}

TEST_F(Com, DispatchByNameWithTypeChanges) {
    register_fake();
    ComPtr<IWidget> w = make_widget();
    ASSERT_TRUE(w);
    IDispatch* d = w.get();

    struct Case {
        const char* name;
        Variant put;
        HRESULT hr;
        const char* get;
    } cases[] = {
        {"count", Variant::str("42"), S_OK, "i4:42"},
        {"COUNT", Variant::r8(2.5), S_OK, "i4:2"},
        {"Price", Variant::r8(12.34567), S_OK, "cy:123457"},
        {"price", Variant::str("0.5"), S_OK, "cy:5000"},
        {"Ratio", Variant::i4(3), S_OK, "r4:3"},
        {"Flag", Variant::str("True"), S_OK, "bool:-1"},
        {"flag", Variant::i4(0), S_OK, "bool:0"},
        {"Tag", Variant::i4(5), S_OK, "i4:5"},  // a variant property stores the variant itself
        {"tag", Variant::str("收银"), S_OK, "bstr:收银"},
        {"Small", Variant::str("255"), S_OK, "ui1:255"},
        {"Name", Variant::i4(5), S_OK, "bstr:5"},
        {"name", Variant::str("收银台一号"), S_OK, "bstr:收银台一号"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(DispPut(d, c.name, c.put), c.hr) << c.name;
        Variant got;
        ASSERT_EQ(DispGet(d, c.name, &got), S_OK) << c.name;
        EXPECT_EQ(show(got), c.get) << c.name;
    }

    // The typed path and the path by name see one value.
    BSTR name = nullptr;
    ASSERT_EQ(w->get_Name(&name), S_OK);
    EXPECT_EQ(bstr_to_utf8(name), "收银台一号");
    SysFreeString(name);
    int32_t n = 7;
    ASSERT_EQ(w->put_Count(&n), S_OK);
    Variant got;
    ASSERT_EQ(DispGet(d, "ReadOnlyCount", &got), S_OK);
    EXPECT_EQ(show(got), "i4:7");

    // A put by reference (as script hosts pass variables).
    float ratio = 0.75f;
    Variant ref;
    ref.vt = VT_R4 | VT_BYREF;
    ref.pfltVal = &ratio;
    ASSERT_EQ(DispPut(d, "Ratio", ref), S_OK);
    float typed = 0;
    ASSERT_EQ(w->get_Ratio(&typed), S_OK);
    EXPECT_EQ(typed, 0.75f);
    ref.vt = VT_EMPTY;  // not ours to clear

    struct Bad {
        const char* name;
        Variant put;
        HRESULT hr;
    } bad[] = {
        {"Count", Variant::str("abc"), DISP_E_TYPEMISMATCH},
        {"Small", Variant::i4(300), DISP_E_OVERFLOW},
        {"Nothing", Variant::i4(1), DISP_E_UNKNOWNNAME},
        {"ReadOnlyCount", Variant::i4(1), DISP_E_MEMBERNOTFOUND},
        {"Add", Variant::i4(1), DISP_E_MEMBERNOTFOUND},
    };
    for (const Bad& b : bad) EXPECT_EQ(DispPut(d, b.name, b.put), b.hr) << b.name;
    ASSERT_EQ(w->get_Ratio(&typed), S_OK);
    EXPECT_EQ(typed, 0.75f) << "a refused put stores nothing";
}

TEST_F(Com, InvokeContractAndMethods) {
    register_fake();
    ComPtr<IWidget> w = make_widget();
    ASSERT_TRUE(w);
    IDispatch* d = w.get();
    uint32_t count = 9;
    EXPECT_EQ(d->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    void* ti = reinterpret_cast<void*>(1);
    EXPECT_EQ(d->GetTypeInfo(0, 0, &ti), E_NOTIMPL);

    std::u16string n1 = u"aDd", n2 = u"x";
    OLECHAR* names[] = {n1.data(), n2.data()};
    DISPID ids[2] = {0, 0};
    EXPECT_EQ(d->GetIDsOfNames(GUID_NULL, names, 1, 0, ids), S_OK);
    EXPECT_EQ(ids[0], 8);
    EXPECT_EQ(d->GetIDsOfNames(GUID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);

    // A put without the DISPID_PROPERTYPUT named argument, or with a wrong count, is refused.
    Variant v = Variant::i4(3);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS no_name{&v, nullptr, 1, 0};
    EXPECT_EQ(d->Invoke(2, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &no_name, nullptr, nullptr, nullptr),
              DISP_E_PARAMNOTFOUND);
    DISPPARAMS zero{&v, &named, 0, 1};
    EXPECT_EQ(d->Invoke(2, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &zero, nullptr, nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    DISPPARAMS one{&v, nullptr, 1, 0};
    Variant r;
    EXPECT_EQ(d->Invoke(2, GUID_NULL, 0, DISPATCH_PROPERTYGET, &one, &r, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(d->Invoke(99, GUID_NULL, 0, DISPATCH_PROPERTYGET, &zero, &r, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    Variant bad = Variant::str("x");
    DISPPARAMS put_bad{&bad, &named, 1, 1};
    uint32_t arg_err = 9;
    EXPECT_EQ(d->Invoke(2, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &put_bad, nullptr, nullptr, &arg_err),
              DISP_E_TYPEMISMATCH);
    EXPECT_EQ(arg_err, 0u);
    // A property read as a method call with no arguments, as script hosts do.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(d->Invoke(2, GUID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), S_OK);
    EXPECT_EQ(show(r), "i4:0");

    // Methods by name, and the server's error description reaching the caller.
    ASSERT_EQ(DispPut(d, "Count", Variant::i4(2)), S_OK);
    Variant arg = Variant::str("3");
    ASSERT_EQ(DispCall(d, "add", &arg, 1, &r), S_OK);
    EXPECT_EQ(show(r), "i4:5");
    EXPECT_EQ(DispCall(d, "Add", nullptr, 0, &r), DISP_E_BADPARAMCOUNT);

    ErrorInfo info;
    EXPECT_FALSE(get_error_info(info));
    arg = Variant::i4(-1);
    EXPECT_EQ(DispCall(d, "Add", &arg, 1, &r), E_INVALIDARG);
    ASSERT_TRUE(get_error_info(info));
    EXPECT_EQ(info.source, "FakeCom.Widget");
    EXPECT_EQ(info.description, "负数 not allowed");
    EXPECT_FALSE(get_error_info(info)) << "taking the description clears it";

    // The same through the vtable: the description set inside the server library is this
    // thread's, because both modules share one runtime.
    int32_t sum = 0;
    EXPECT_EQ(w->Add(-2, &sum), E_INVALIDARG);
    ASSERT_TRUE(get_error_info(info));
    EXPECT_EQ(info.description, "负数 not allowed");

    // With an EXCEPINFO, Invoke reports the failure as DISP_E_EXCEPTION carrying the code.
    DISPPARAMS call{&arg, nullptr, 1, 0};
    EXCEPINFO ex{};
    EXPECT_EQ(d->Invoke(8, GUID_NULL, 0, DISPATCH_METHOD, &call, &r, &ex, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(ex.scode, E_INVALIDARG);
    EXPECT_EQ(bstr_to_utf8(ex.bstrDescription), "负数 not allowed");
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);

    // An exception thrown by a member stops at Invoke.
    EXPECT_EQ(DispCall(d, "Boom", nullptr, 0, &r), E_FAIL);
}

TEST_F(Com, RegistryRewriteKeepsOtherClasses) {
    const std::string before =
        "# classes of this user\n"
        "{44B0E0D1-39E1-49C9-A81E-9AD95B9A68CC} Tenderlink.ComPos Apartment /opt/pos/Tenderlink.so\n"
        "this line is not a class\n"
        "{E4431A45-01CC-467E-B57B-894D02410C01} Tenderlink.RequestData Apartment /opt/my pos/Tenderlink.so\n";
    ASSERT_TRUE(qv::write_file_atomic(reg_, before));
    register_fake();
    register_fake();  // twice: still one line
    auto text = qv::read_file(reg_);
    ASSERT_TRUE(text);
    ASSERT_EQ(text->substr(0, before.size()), before);
    std::string added = text->substr(before.size());
    char real[PATH_MAX];
    ASSERT_NE(realpath(FAKECOM_PATH, real), nullptr);
    EXPECT_EQ(added, "{6B1D3C2A-7E45-4F10-9A8B-0C1D2E3F4A5B} FakeCom.Widget Apartment " + std::string(real) + "\n");

    ClassRecord rec;
    ASSERT_TRUE(registry_find(make_guid("{E4431A45-01CC-467E-B57B-894D02410C01}"), rec));
    EXPECT_EQ(rec.path, "/opt/my pos/Tenderlink.so");  // a path may hold blanks
    EXPECT_EQ(rec.progid, "Tenderlink.RequestData");
    EXPECT_EQ(registry_list().size(), 3u);

    auto* unreg = server_entry<HRESULT()>("DllUnregisterServer");
    ASSERT_EQ(unreg(), S_OK);
    EXPECT_EQ(qv::read_file(reg_).value_or(""), before);
    ASSERT_EQ(unreg(), S_OK);  // not there: still fine

    ClassRecord relative[] = {{kUnregistered, "Rel.Path", "Apartment", "lib/x.so"}};
    EXPECT_EQ(registry_add(relative), E_INVALIDARG);
    ClassRecord blank[] = {{kUnregistered, "Two words", "Apartment", "/x.so"}};
    EXPECT_EQ(registry_add(blank), E_INVALIDARG);
    EXPECT_EQ(qv::read_file(reg_).value_or(""), before);
}

TEST_F(Com, ConcurrentRegistrationsLoseNothing) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::vector<HRESULT> results(kThreads, E_FAIL);
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            CLSID id = kUnregistered;
            id.Data1 = 0x1000u + i;
            ClassRecord r[] = {{id, "Many.Class" + std::to_string(i), "Both", "/opt/many.so"}};
            results[i] = registry_add(r);
        });
    for (auto& t : threads) t.join();
    for (HRESULT hr : results) EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(registry_list().size(), size_t(kThreads));
    for (int i = 0; i < kThreads; ++i) {
        CLSID id{};
        std::u16string progid = u"many.class" + std::u16string(1, char16_t(u'0' + i));
        EXPECT_EQ(CLSIDFromProgID(progid.c_str(), &id), S_OK);
        EXPECT_EQ(id.Data1, 0x1000u + i);
    }
}

}  // namespace
