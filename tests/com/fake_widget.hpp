#pragma once
// The one class of the fake server library: a dual interface of typed properties and a method,
// and a second plain interface, so that tests see QueryInterface, the dispatch table and the
// type changes from the caller's side.
#include "qv/com.hpp"

namespace fake {
using namespace qv::com;

constexpr CLSID CLSID_Widget = make_guid("{6B1D3C2A-7E45-4F10-9A8B-0C1D2E3F4A5B}");
constexpr const char* kProgId = "FakeCom.Widget";

class IWidget : public IDispatch {
public:
    using base_interface = IDispatch;
    static constexpr IID iid = make_guid("{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}");
    virtual HRESULT get_Name(BSTR* v) = 0;
    virtual HRESULT put_Name(BSTR v) = 0;
    virtual HRESULT get_Count(int32_t* v) = 0;
    virtual HRESULT put_Count(int32_t* v) = 0;  // by reference
    virtual HRESULT get_Price(CY* v) = 0;
    virtual HRESULT put_Price(CY v) = 0;
    virtual HRESULT get_Ratio(float* v) = 0;
    virtual HRESULT put_Ratio(float v) = 0;
    virtual HRESULT get_Flag(VARIANT_BOOL* v) = 0;
    virtual HRESULT put_Flag(VARIANT_BOOL v) = 0;
    virtual HRESULT get_Tag(VARIANT* v) = 0;
    virtual HRESULT put_Tag(VARIANT v) = 0;
    virtual HRESULT get_Small(uint8_t* v) = 0;
    virtual HRESULT put_Small(uint8_t v) = 0;
    // Adds Count to its argument; fails with a description when asked to add a negative number.
    virtual HRESULT Add(int32_t n, int32_t* sum) = 0;

protected:
    ~IWidget() = default;
};

class IWidgetInfo : public IUnknown {
public:
    using base_interface = IUnknown;
    static constexpr IID iid = make_guid("{11223344-5566-4778-899A-ABBCCDDEEFF0}");
    virtual int32_t Instances() = 0;  // live widgets of the server library

protected:
    ~IWidgetInfo() = default;
};

}  // namespace fake
