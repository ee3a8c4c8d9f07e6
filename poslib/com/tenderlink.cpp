// Tenderlink.so: the three creatable classes over the transaction core, and the four entry
// points of an in-process server.
#include <string>

#include "poslib/ansi.hpp"
#include "poslib/comdata.hpp"
#include "poslib/driver.hpp"
#include "poslib/settings.hpp"
#include "qv/fs.hpp"
#include "qv/paths.hpp"
#include "qv/text.hpp"
#include "tenderlink/tenderlink.hpp"

namespace tenderlink {
namespace {

using namespace qv::com;

constexpr const char* kSource = "Tenderlink";

HRESULT text_out(const std::u16string& s, BSTR* v) {
    if (!v) return E_POINTER;
    *v = bstr_from_utf16(s);
    return S_OK;
}

template <class V>
HRESULT value_out(const V& value, V* v) {
    if (!v) return E_POINTER;
    *v = value;
    return S_OK;
}

std::u16string fixed(BSTR* v, std::size_t n) {
    std::u16string s(v ? bstr_view(*v) : std::u16string_view());
    if (s.size() > n) s.resize(n);
    s.resize(n, u' ');
    return s;
}

HRESULT guarded(auto&& fn) noexcept {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// ---- RequestData ------------------------------------------------------------------------------
class RequestData final : public DispatchObject<RequestData, _RequestData> {
public:
#define REQ_FIXED(name, member, len)                                                         \
    HRESULT get_##name(BSTR* v) override { return guarded([&] { return text_out(member, v); }); } \
    HRESULT put_##name(BSTR* v) override {                                                   \
        return guarded([&] { member = fixed(v, len); return S_OK; });                        \
    }
#define REQ_VALUE(name, member, T)                                                  \
    HRESULT get_##name(T* v) override { return value_out(member, v); }             \
    HRESULT put_##name(T* v) override {                                             \
        if (!v) return E_POINTER;                                                   \
        member = *v;                                                                \
        return S_OK;                                                                \
    }
    REQ_VALUE(Top, top_, float)
    REQ_VALUE(Left, left_, float)
    REQ_FIXED(PosNumber, pos_number_, 3)
    REQ_FIXED(StoreNumber, store_number_, 6)
    REQ_FIXED(Operator, operator_, 8)
    REQ_VALUE(TransType, trans_type_, int32_t)
    REQ_VALUE(Amount, amount_, CY)
    REQ_FIXED(OldTraceNumber, old_trace_number_, 6)
    REQ_FIXED(TransCheck, trans_check_, 20)
    REQ_FIXED(Memo, memo_, 24)
#undef REQ_FIXED
#undef REQ_VALUE

    static std::span<const DispMember<RequestData>> dispatch_members() {
        using R = RequestData;
        static constexpr DispMember<R> m[] = {
            disp_property<&R::get_Top, &R::put_Top>("Top", 1),
            disp_property<&R::get_Left, &R::put_Left>("Left", 2),
            disp_property<&R::get_PosNumber, &R::put_PosNumber>("PosNumber", 3),
            disp_property<&R::get_StoreNumber, &R::put_StoreNumber>("StoreNumber", 4),
            disp_property<&R::get_Operator, &R::put_Operator>("Operator", 5),
            disp_property<&R::get_TransType, &R::put_TransType>("TransType", 6),
            disp_property<&R::get_Amount, &R::put_Amount>("Amount", 7),
            disp_property<&R::get_OldTraceNumber, &R::put_OldTraceNumber>("OldTraceNumber", 8),
            disp_property<&R::get_TransCheck, &R::put_TransCheck>("TransCheck", 9),
            disp_property<&R::get_Memo, &R::put_Memo>("Memo", 10),
        };
        return m;
    }

private:
    float top_ = 0, left_ = 0;
    std::u16string pos_number_ = std::u16string(3, u' '), store_number_ = std::u16string(6, u' ');
    std::u16string operator_ = std::u16string(8, u' ');
    int32_t trans_type_ = 0;
    CY amount_{0};
    std::u16string old_trace_number_ = std::u16string(6, u' '), trans_check_ = std::u16string(20, u' ');
    std::u16string memo_ = std::u16string(24, u' ');
};

// ---- ResponseData -----------------------------------------------------------------------------
#define RESP_TEXTS(X)                                                                                   \
    X(Memo) X(OldTraceNumber) X(TransCheck) X(PosNumber) X(StoreNumber) X(ExpireDate) X(RejCodeExplain) \
    X(RejCode) X(MemContent) X(TransTime) X(TransDate) X(HostserialNumber) X(AuthNumber) X(PosTraceNumber) \
    X(BatchNumber) X(SwipeType) X(CardNumber) X(PoscNumber) X(IssName) X(IssNumber) X(AcqNumber)        \
    X(Operator) X(TerminalNumber) X(MerchantNumber) X(MerchantName)

class ResponseData final : public DispatchObject<ResponseData, _ResponseData> {
public:
#define RESP_TEXT(name)                                                                          \
    HRESULT put_##name(BSTR v) override {                                                        \
        return guarded([&] { name##_ = std::u16string(bstr_view(v)); return S_OK; });             \
    }                                                                                            \
    HRESULT get_##name(BSTR* v) override { return guarded([&] { return text_out(name##_, v); }); }
#define RESP_VALUE(name, T)                                          \
    HRESULT put_##name(T v) override {                               \
        name##_ = v;                                                 \
        return S_OK;                                                 \
    }                                                                \
    HRESULT get_##name(T* v) override { return value_out(name##_, v); }
    RESP_TEXTS(RESP_TEXT)
    RESP_VALUE(CardBack, uint8_t)
    RESP_VALUE(BalanceAmount, CY)
    RESP_VALUE(Tips, CY)
    RESP_VALUE(Total, CY)
    RESP_VALUE(TransAmount, CY)
    RESP_VALUE(TransType, int32_t)
#undef RESP_TEXT
#undef RESP_VALUE

    HRESULT get_CardName(VARIANT* v) override {
        if (!v) return E_POINTER;
        return guarded([&] {
            VariantInit(v);
            v->vt = VT_BSTR;
            v->bstrVal = bstr_from_utf16(card_name_);
            return S_OK;
        });
    }
    HRESULT put_CardName(VARIANT v) override {
        return guarded([&] {
            Variant text;
            HRESULT hr = VariantChangeType(&text, &v, 0, VT_BSTR);
            if (FAILED(hr)) return hr;
            card_name_ = std::u16string(bstr_view(text.bstrVal));
            return S_OK;
        });
    }

    static std::span<const DispMember<ResponseData>> dispatch_members() {
        using R = ResponseData;
#define RESP_MEMBER(name) disp_property<&R::get_##name, &R::put_##name>(#name, __COUNTER__ - base),
        static constexpr int base = __COUNTER__;
        static constexpr DispMember<R> m[] = {
            RESP_MEMBER(Memo) RESP_MEMBER(CardBack) RESP_MEMBER(BalanceAmount) RESP_MEMBER(OldTraceNumber)
            RESP_MEMBER(TransCheck) RESP_MEMBER(PosNumber) RESP_MEMBER(StoreNumber) RESP_MEMBER(Tips)
            RESP_MEMBER(Total) RESP_MEMBER(ExpireDate) RESP_MEMBER(RejCodeExplain) RESP_MEMBER(RejCode)
            RESP_MEMBER(MemContent) RESP_MEMBER(TransTime) RESP_MEMBER(TransDate) RESP_MEMBER(HostserialNumber)
            RESP_MEMBER(AuthNumber) RESP_MEMBER(PosTraceNumber) RESP_MEMBER(BatchNumber) RESP_MEMBER(SwipeType)
            RESP_MEMBER(CardNumber) RESP_MEMBER(PoscNumber) RESP_MEMBER(IssName) RESP_MEMBER(IssNumber)
            RESP_MEMBER(AcqNumber) RESP_MEMBER(Operator) RESP_MEMBER(TerminalNumber) RESP_MEMBER(MerchantNumber)
            RESP_MEMBER(MerchantName) RESP_MEMBER(TransAmount) RESP_MEMBER(TransType) RESP_MEMBER(CardName)
        };
#undef RESP_MEMBER
        return m;
    }

private:
#define RESP_FIELD(name) std::u16string name##_;
    RESP_TEXTS(RESP_FIELD)
#undef RESP_FIELD
    uint8_t CardBack_ = 0;
    CY BalanceAmount_{0}, Tips_{0}, Total_{0}, TransAmount_{0};
    int32_t TransType_ = 0;
    std::u16string card_name_;
};

// ---- ComPos -----------------------------------------------------------------------------------
std::string app_dir() { return qv::this_module_dir(); }

HRESULT read_prop(IDispatch* obj, const char* name, VARTYPE vt, Variant& out) {
    Variant raw;
    HRESULT hr = DispGet(obj, name, &raw);
    if (SUCCEEDED(hr)) hr = VariantChangeType(&out, &raw, 0, vt);
    if (FAILED(hr)) return error(hr, kSource, std::string("请求数据缺少属性或类型不符: ") + name);
    return S_OK;
}

IDispatch* dispatch_arg(VARIANT* v) {
    while (v && v->vt == (VT_VARIANT | VT_BYREF)) v = v->pvarVal;
    if (!v) return nullptr;
    if (v->vt == VT_DISPATCH) return v->pdispVal;
    if (v->vt == (VT_DISPATCH | VT_BYREF)) return v->ppdispVal ? *v->ppdispVal : nullptr;
    return nullptr;
}

class ComPos final : public DispatchObject<ComPos, _ComPos> {
public:
    ComPos() {
        int r = pos::read_parameters(qv::path_join(app_dir(), "Config.ini"), pos::thread_settings());
        loaded_ = r == 0;
        if (!loaded_) last_result_ = r;
    }

    HRESULT MC_Tran(IDispatch** request, IDispatch** response, int32_t* result) override {
        if (!result) return E_POINTER;
        return guarded([&] { return run(request ? *request : nullptr, response ? *response : nullptr, *result); });
    }

    HRESULT call_MC_Tran(DISPPARAMS& p, VARIANT* r) {
        if (p.cArgs != 2) return DISP_E_BADPARAMCOUNT;
        IDispatch* req = dispatch_arg(disp_arg(p, 0));
        IDispatch* resp = dispatch_arg(disp_arg(p, 1));
        int32_t code = 0;
        HRESULT hr = MC_Tran(&req, &resp, &code);
        if (FAILED(hr)) return hr;
        r->vt = VT_I4;
        r->lVal = code;
        return S_OK;
    }

    static std::span<const DispMember<ComPos>> dispatch_members() {
        static constexpr DispMember<ComPos> m[] = {disp_method<&ComPos::call_MC_Tran>("MC_Tran", 1)};
        return m;
    }

private:
    HRESULT run(IDispatch* request, IDispatch* response, int32_t& result) {
        if (!loaded_) {
            result = pos::E_PARAMS;
            last_result_ = result;
            return S_OK;
        }
        if (!request || !response) return error(E_POINTER, kSource, "MC_Tran 需要请求和响应对象");
        pos::Request req;
        Variant v;
        HRESULT hr;
        if (FAILED(hr = read_prop(request, "Left", VT_R4, v))) return hr;
        req.left = v.fltVal;
        if (FAILED(hr = read_prop(request, "Top", VT_R4, v))) return hr;
        req.top = v.fltVal;
        if (FAILED(hr = read_prop(request, "TransType", VT_I4, v))) return hr;
        req.trans_type = v.lVal;
        if (FAILED(hr = read_prop(request, "Amount", VT_CY, v))) return hr;
        req.amount = v.cyVal.int64;
        const std::pair<const char*, std::string*> texts[] = {
            {"StoreNumber", &req.store_number}, {"PosNumber", &req.pos_number},
            {"TransCheck", &req.trans_check},   {"OldTraceNumber", &req.old_trace_number},
            {"Operator", &req.operator_number}, {"Memo", &req.memo}};
        for (auto [name, dst] : texts) {
            if (FAILED(hr = read_prop(request, name, VT_BSTR, v))) return hr;
            std::string s = bstr_to_utf8(v.bstrVal);
            *dst = dst == &req.memo ? s : pos::trim_spaces(s);
        }
        ComPtr<_ResponseData> out;
        if (FAILED(response->QueryInterface(_ResponseData::iid, out.put_void())) || !out)
            return error(E_NOINTERFACE, kSource, "响应对象不是 ResponseData");

        pos::Response resp;
        pos::DriverEnv env;
        env.app_dir = app_dir();
        pos::Outcome o = pos::mc_tran(pos::thread_settings(), req, resp, env);
        if (o.rejcode_only) {
            out->put_RejCode(Bstr(resp.rej_code).get());
            DispPut(response, "RejCode", Variant::str(resp.rej_code));
        }
        if (o.filled) fill(out.get(), response, resp);
        result = o.result;
        if (o.result != 0) last_result_ = o.result;
        else if (o.receipt_failed) last_result_ = pos::E_RECEIPT;
        return S_OK;
    }

    static void fill(_ResponseData* r, IDispatch* by_name, const pos::Response& s) {
        auto t = [](const std::string& u) { return Bstr(u); };
        r->put_AcqNumber(t(s.acq_number).get());
        r->put_AuthNumber(t(s.auth_number).get());
        r->put_BatchNumber(t(s.batch_number).get());
        r->put_CardNumber(t(s.card_number).get());
        r->put_ExpireDate(t(s.expire_date).get());
        r->put_HostserialNumber(t(s.hostserial_number).get());
        r->put_IssName(t(s.iss_name).get());
        r->put_IssNumber(t(s.iss_number).get());
        r->put_MemContent(t(s.mem_content).get());
        r->put_MerchantName(t(s.merchant_name).get());
        r->put_MerchantNumber(t(s.merchant_number).get());
        r->put_OldTraceNumber(t(s.old_trace_number).get());
        r->put_Operator(t(s.operator_number).get());
        r->put_PoscNumber(t(s.posc_number).get());
        r->put_PosNumber(t(s.pos_number).get());
        r->put_PosTraceNumber(t(s.pos_trace_number).get());
        r->put_RejCode(t(s.rej_code).get());
        r->put_RejCodeExplain(t(s.rej_code_explain).get());
        r->put_SwipeType(t(s.swipe_type).get());
        r->put_StoreNumber(t(s.store_number).get());
        r->put_TerminalNumber(t(s.terminal_number).get());
        r->put_TransAmount(CY{s.trans_amount});
        r->put_Tips(CY{s.tips});
        r->put_Total(CY{s.total});
        r->put_TransDate(t(s.trans_date).get());
        r->put_TransTime(t(s.trans_time).get());
        r->put_TransType(s.trans_type);
        r->put_TransCheck(t(s.trans_check).get());
        r->put_BalanceAmount(CY{s.balance_amount});
        r->put_Memo(t(s.memo).get());
        DispPut(by_name, "RejCode", Variant::str(s.rej_code));
        DispPut(by_name, "TransType", Variant::i4(s.trans_type));
        DispPut(by_name, "Memo", Variant::str(s.memo));
    }

    int32_t last_result_ = 0;
    bool loaded_ = false;
};

constexpr ClassEntry kClasses[] = {
    {CLSID_RequestData, kProgIdRequestData, "Apartment", &class_object<RequestData>},
    {CLSID_ResponseData, kProgIdResponseData, "Apartment", &class_object<ResponseData>},
    {CLSID_ComPos, kProgIdComPos, "Apartment", &class_object<ComPos>},
};

}  // namespace
}  // namespace tenderlink

using namespace qv::com;

extern "C" QV_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
    return get_class_object(tenderlink::kClasses, clsid, iid, ppv);
}
extern "C" QV_COM_EXPORT HRESULT DllCanUnloadNow() { return can_unload_now(); }
extern "C" QV_COM_EXPORT HRESULT DllRegisterServer() {
    return register_server(tenderlink::kClasses, reinterpret_cast<const void*>(&DllRegisterServer));
}
extern "C" QV_COM_EXPORT HRESULT DllUnregisterServer() { return unregister_server(tenderlink::kClasses); }
