/*
 * Declares the binary contract between the library and its callers: a caller passes a request
 * object and a response object to MC_Tran, which reports through its result. The order of the
 * virtual methods fixes their places in the vtable. Inserting, removing or moving one makes
 * callers that are already built reach the wrong method, so the declarations must stay as they
 * stand.
 */
#pragma once
// The classes of Tenderlink.so, as its callers see them: class ids, ProgIDs and the dual
// interfaces in their fixed member order. Create them with CoCreateInstance (qv/com.hpp).
#include "qv/com.hpp"
#include "tenderlink/trans_type.hpp"

namespace tenderlink {

// Callers carry these ids in their own binaries, so a changed digit cuts off those already built.
// The LIBID names the type library; the CLSIDs name the classes that can be created.
constexpr qv::com::GUID LIBID_Tenderlink = qv::com::make_guid("{54593744-6D64-43A2-BC74-9C18E5DF3109}");
constexpr qv::com::CLSID CLSID_RequestData = qv::com::make_guid("{E4431A45-01CC-467E-B57B-894D02410C01}");
constexpr qv::com::CLSID CLSID_ResponseData = qv::com::make_guid("{8816FF50-7B9E-4A25-9DD7-6525A74FF75D}");
constexpr qv::com::CLSID CLSID_ComPos = qv::com::make_guid("{44B0E0D1-39E1-49C9-A81E-9AD95B9A68CC}");
// Readable names for the same three classes, for callers that look up the CLSID at run time; each
// has to stay paired with its CLSID.
constexpr const char* kProgIdRequestData = "Tenderlink.RequestData";
constexpr const char* kProgIdResponseData = "Tenderlink.ResponseData";
constexpr const char* kProgIdComPos = "Tenderlink.ComPos";

// Fixed-length texts: a put pads with spaces or cuts (UTF-16 units); puts take a reference.
class _RequestData : public qv::com::IDispatch {
public:
    using base_interface = qv::com::IDispatch;
    // Stands for exactly the members below in their order. By COM's rules a published interface
    // does not change; another layout needs another id.
    static constexpr qv::com::IID iid = qv::com::make_guid("{66473B7D-F5E7-40C8-A266-4619A784F796}");
    // Here each get precedes its put, the reverse of most pairs in _ResponseData.
    virtual qv::com::HRESULT get_Top(float* v) = 0;
    virtual qv::com::HRESULT put_Top(float* v) = 0;
    virtual qv::com::HRESULT get_Left(float* v) = 0;
    virtual qv::com::HRESULT put_Left(float* v) = 0;
    // By COM's rules the string that a get hands out belongs to the caller, who frees it with
    // SysFreeString.
    virtual qv::com::HRESULT get_PosNumber(qv::com::BSTR* v) = 0;
    virtual qv::com::HRESULT put_PosNumber(qv::com::BSTR* v) = 0;
    virtual qv::com::HRESULT get_StoreNumber(qv::com::BSTR* v) = 0;
    virtual qv::com::HRESULT put_StoreNumber(qv::com::BSTR* v) = 0;
    virtual qv::com::HRESULT get_Operator(qv::com::BSTR* v) = 0;
    virtual qv::com::HRESULT put_Operator(qv::com::BSTR* v) = 0;
    virtual qv::com::HRESULT get_TransType(int32_t* v) = 0;
    virtual qv::com::HRESULT put_TransType(int32_t* v) = 0;
    // CY is an integer scaled by 10,000: 12.34 travels as 123400.
    virtual qv::com::HRESULT get_Amount(qv::com::CY* v) = 0;
    virtual qv::com::HRESULT put_Amount(qv::com::CY* v) = 0;
    virtual qv::com::HRESULT get_OldTraceNumber(qv::com::BSTR* v) = 0;
    virtual qv::com::HRESULT put_OldTraceNumber(qv::com::BSTR* v) = 0;
    virtual qv::com::HRESULT get_TransCheck(qv::com::BSTR* v) = 0;
    virtual qv::com::HRESULT put_TransCheck(qv::com::BSTR* v) = 0;
    virtual qv::com::HRESULT get_Memo(qv::com::BSTR* v) = 0;
    virtual qv::com::HRESULT put_Memo(qv::com::BSTR* v) = 0;

protected:
    // Protected and not virtual: a COM object goes away through Release, not through delete on an
    // interface pointer, and a virtual destructor would add vtable entries that the layout does
    // not have.
    ~_RequestData() = default;
};

// Each put comes before its get, except CardName's. Puts take their value.
class _ResponseData : public qv::com::IDispatch {
public:
    using base_interface = qv::com::IDispatch;
    static constexpr qv::com::IID iid = qv::com::make_guid("{508190F1-F963-4D58-813B-215610F235C0}");
// One use declares two vtable entries, put first: TENDERLINK_RESP_TEXT(Memo) gives put_Memo, then
// get_Memo. Swapping the two lines inside a macro would shift every property declared with it.
#define TENDERLINK_RESP_TEXT(n) \
    virtual qv::com::HRESULT put_##n(qv::com::BSTR v) = 0; \
    virtual qv::com::HRESULT get_##n(qv::com::BSTR* v) = 0;
#define TENDERLINK_RESP_VAL(n, T) \
    virtual qv::com::HRESULT put_##n(T v) = 0; \
    virtual qv::com::HRESULT get_##n(T* v) = 0;
    // The list order is the vtable order, so texts and values stay mixed as they are and must not
    // be grouped by kind.
    TENDERLINK_RESP_TEXT(Memo)
    TENDERLINK_RESP_VAL(CardBack, uint8_t)
    TENDERLINK_RESP_VAL(BalanceAmount, qv::com::CY)
    TENDERLINK_RESP_TEXT(OldTraceNumber)
    TENDERLINK_RESP_TEXT(TransCheck)
    TENDERLINK_RESP_TEXT(PosNumber)
    TENDERLINK_RESP_TEXT(StoreNumber)
    TENDERLINK_RESP_VAL(Tips, qv::com::CY)
    TENDERLINK_RESP_VAL(Total, qv::com::CY)
    TENDERLINK_RESP_TEXT(ExpireDate)
    TENDERLINK_RESP_TEXT(RejCodeExplain)
    TENDERLINK_RESP_TEXT(RejCode)
    TENDERLINK_RESP_TEXT(MemContent)
    TENDERLINK_RESP_TEXT(TransTime)
    TENDERLINK_RESP_TEXT(TransDate)
    TENDERLINK_RESP_TEXT(HostserialNumber)
    TENDERLINK_RESP_TEXT(AuthNumber)
    TENDERLINK_RESP_TEXT(PosTraceNumber)
    TENDERLINK_RESP_TEXT(BatchNumber)
    TENDERLINK_RESP_TEXT(SwipeType)
    TENDERLINK_RESP_TEXT(CardNumber)
    TENDERLINK_RESP_TEXT(PoscNumber)
    TENDERLINK_RESP_TEXT(IssName)
    TENDERLINK_RESP_TEXT(IssNumber)
    TENDERLINK_RESP_TEXT(AcqNumber)
    TENDERLINK_RESP_TEXT(Operator)
    TENDERLINK_RESP_TEXT(TerminalNumber)
    TENDERLINK_RESP_TEXT(MerchantNumber)
    TENDERLINK_RESP_TEXT(MerchantName)
    TENDERLINK_RESP_VAL(TransAmount, qv::com::CY)
    TENDERLINK_RESP_VAL(TransType, int32_t)
#undef TENDERLINK_RESP_TEXT
#undef TENDERLINK_RESP_VAL
    virtual qv::com::HRESULT get_CardName(qv::com::VARIANT* v) = 0;
    // Takes the VARIANT by value; by COM's rules its contents remain the caller's to clear after
    // the call.
    virtual qv::com::HRESULT put_CardName(qv::com::VARIANT v) = 0;

protected:
    ~_ResponseData() = default;
};

// MC_Tran runs one transaction; *result is 0 or one of -100 .. -116.
class _ComPos : public qv::com::IDispatch {
public:
    using base_interface = qv::com::IDispatch;
    static constexpr qv::com::IID iid = qv::com::make_guid("{3A5FEFC0-A5C7-4C3B-A223-854EC651144B}");
    // The HRESULT speaks for the call and *result for the transaction, so a caller has to look at
    // both. Both records come as plain IDispatch, so the compiler does not notice when they are
    // swapped.
    virtual qv::com::HRESULT MC_Tran(qv::com::IDispatch** request, qv::com::IDispatch** response, int32_t* result) = 0;

protected:
    ~_ComPos() = default;
};

}  // namespace tenderlink
