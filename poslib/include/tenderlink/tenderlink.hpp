#pragma once
// The classes of Tenderlink.so, as its callers see them: class ids, ProgIDs and the dual
// interfaces in their fixed member order. Create them with CoCreateInstance (qv/com.hpp).
#include "qv/com.hpp"

namespace tenderlink {
using namespace qv::com;

constexpr GUID LIBID_Tenderlink = make_guid("{54593744-6D64-43A2-BC74-9C18E5DF3109}");
constexpr CLSID CLSID_RequestData = make_guid("{E4431A45-01CC-467E-B57B-894D02410C01}");
constexpr CLSID CLSID_ResponseData = make_guid("{8816FF50-7B9E-4A25-9DD7-6525A74FF75D}");
constexpr CLSID CLSID_ComPos = make_guid("{44B0E0D1-39E1-49C9-A81E-9AD95B9A68CC}");
constexpr const char* kProgIdRequestData = "Tenderlink.RequestData";
constexpr const char* kProgIdResponseData = "Tenderlink.ResponseData";
constexpr const char* kProgIdComPos = "Tenderlink.ComPos";

// Transaction codes (mTransType).
enum mTransType : int32_t {
    LOGIN = 1, SALE = 2, VOID = 3, REFUND = 4, Tips = 5, PREAUTH = 6, PREAUTHVOID = 7, AUTHCOMPLETE = 8,
    ADDAUTH = 9, AUTHOFFLINE = 10, AUTHCOMPLETEVOID = 11, OFFLINE = 12, ADJUST = 13, SETTLE = 14,
    QUERYLAST = 15, REPRINT = 16, DATASEND = 17, QUERY = 18, REPRINTSETTLE = 19, QUERYDETAIL = 20,
    SETUP = 21, SETCOMM = 22, MIAFRE_SALE = 23, INSTALLMENT = 24, INSTALLMENT_VOID = 25, OUTOFCONTROL = 33,
};

// Fixed-length texts: a put pads with spaces or cuts (UTF-16 units); puts take a reference.
class _RequestData : public IDispatch {
public:
    using base_interface = IDispatch;
    static constexpr IID iid = make_guid("{66473B7D-F5E7-40C8-A266-4619A784F796}");
    virtual HRESULT get_Top(float* v) = 0;
    virtual HRESULT put_Top(float* v) = 0;
    virtual HRESULT get_Left(float* v) = 0;
    virtual HRESULT put_Left(float* v) = 0;
    virtual HRESULT get_PosNumber(BSTR* v) = 0;
    virtual HRESULT put_PosNumber(BSTR* v) = 0;
    virtual HRESULT get_StoreNumber(BSTR* v) = 0;
    virtual HRESULT put_StoreNumber(BSTR* v) = 0;
    virtual HRESULT get_Operator(BSTR* v) = 0;
    virtual HRESULT put_Operator(BSTR* v) = 0;
    virtual HRESULT get_TransType(int32_t* v) = 0;
    virtual HRESULT put_TransType(int32_t* v) = 0;
    virtual HRESULT get_Amount(CY* v) = 0;
    virtual HRESULT put_Amount(CY* v) = 0;
    virtual HRESULT get_OldTraceNumber(BSTR* v) = 0;
    virtual HRESULT put_OldTraceNumber(BSTR* v) = 0;
    virtual HRESULT get_TransCheck(BSTR* v) = 0;
    virtual HRESULT put_TransCheck(BSTR* v) = 0;
    virtual HRESULT get_Memo(BSTR* v) = 0;
    virtual HRESULT put_Memo(BSTR* v) = 0;

protected:
    ~_RequestData() = default;
};

// Each put comes before its get, except CardName's. Puts take their value.
class _ResponseData : public IDispatch {
public:
    using base_interface = IDispatch;
    static constexpr IID iid = make_guid("{508190F1-F963-4D58-813B-215610F235C0}");
#define TENDERLINK_RESP_TEXT(n) \
    virtual HRESULT put_##n(BSTR v) = 0; \
    virtual HRESULT get_##n(BSTR* v) = 0;
#define TENDERLINK_RESP_VAL(n, T) \
    virtual HRESULT put_##n(T v) = 0; \
    virtual HRESULT get_##n(T* v) = 0;
    TENDERLINK_RESP_TEXT(Memo)
    TENDERLINK_RESP_VAL(CardBack, uint8_t)
    TENDERLINK_RESP_VAL(BalanceAmount, CY)
    TENDERLINK_RESP_TEXT(OldTraceNumber)
    TENDERLINK_RESP_TEXT(TransCheck)
    TENDERLINK_RESP_TEXT(PosNumber)
    TENDERLINK_RESP_TEXT(StoreNumber)
    TENDERLINK_RESP_VAL(Tips, CY)
    TENDERLINK_RESP_VAL(Total, CY)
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
    TENDERLINK_RESP_VAL(TransAmount, CY)
    TENDERLINK_RESP_VAL(TransType, int32_t)
#undef TENDERLINK_RESP_TEXT
#undef TENDERLINK_RESP_VAL
    virtual HRESULT get_CardName(VARIANT* v) = 0;
    virtual HRESULT put_CardName(VARIANT v) = 0;

protected:
    ~_ResponseData() = default;
};

// MC_Tran runs one transaction; *result is 0 or one of -100 .. -116.
class _ComPos : public IDispatch {
public:
    using base_interface = IDispatch;
    static constexpr IID iid = make_guid("{3A5FEFC0-A5C7-4C3B-A223-854EC651144B}");
    virtual HRESULT MC_Tran(IDispatch** request, IDispatch** response, int32_t* result) = 0;

protected:
    ~_ComPos() = default;
};

}  // namespace tenderlink
