// Bank-card sales and voids as a device service: CardTrans and CancelTrans each hand a job to
// a worker of its own, which creates the POS library's objects by class id, runs MC_Tran and
// fires the outcome as oncomsumecompleted.
//
// A transaction cannot be broken off once it runs (the terminal may be charging the card), so
// the worker does not belong to the scripting object: the object's going only detaches it,
// and the module joins it when it shuts down.
#include <mutex>

#include "plugin/pos_text.hpp"
#include "plugin/qelvantopluginAPI.hpp"
#include "qv/text.hpp"
#include "tenderlink/tenderlink.hpp"

namespace qelvanto {

namespace {

using namespace qv::com;
using tenderlink::_ComPos;
using tenderlink::_RequestData;
using tenderlink::_ResponseData;

// The worker's way back to its scripting object, cut when the object shuts down.
class PosOwner {
public:
    explicit PosOwner(qelvantopluginAPI* api) : api_(api) {}
    void detach() {
        std::lock_guard<std::mutex> lk(m_);
        api_ = nullptr;
    }
    // Held while the event is handed over, so that the object cannot go meanwhile.
    void complete(void (*completion)(qelvantopluginAPI*, std::string_view), std::string_view text) {
        std::lock_guard<std::mutex> lk(m_);
        completion(api_, text);  // a null owner does nothing
    }

private:
    std::mutex m_;
    qelvantopluginAPI* api_;
};

struct PosJob {
    double sale_amount = 0;
    std::u16string old_trace_number;
    double void_amount = 0;
    std::string trans_type;  // the page's tag, as the ANSI code page holds it (UTF-8 here)
    std::shared_ptr<PosOwner> owner;
    void (*completion)(qelvantopluginAPI*, std::string_view) = &PosCompletion;
};

// COM on the worker's thread, for the worker's life.
struct Apartment {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ~Apartment() {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
};

std::optional<std::string> read_text(_ResponseData* r, HRESULT (_ResponseData::*get)(BSTR*)) {
    Bstr b;
    if (FAILED((r->*get)(b.put()))) return std::nullopt;
    return b.utf8();
}

std::optional<int64_t> read_amount(_ResponseData* r) {
    CY v{0};
    if (FAILED(r->get_TransAmount(&v))) return std::nullopt;
    return v.int64;
}

// The exchange: the objects, the request's window point, MC_Tran and the response's text.
// Before MC_Tran every failure is the failure text; after it the card may have been charged,
// so a field that cannot be read stays empty and the outcome is still reported.
std::string FormatPosResult(const PosJob& job, _RequestData* request) {
    const std::string failure = pos_failure_text(job.trans_type);
    ComPtr<_ComPos> pos;
    if (FAILED(create_instance(tenderlink::CLSID_ComPos, pos)) || !pos) return failure;
    ComPtr<_ResponseData> response;
    if (FAILED(create_instance(tenderlink::CLSID_ResponseData, response)) || !response) return failure;
    // The point on which the library centres its progress windows: off the screen.
    float off_screen = -1000.0f;
    if (FAILED(request->put_Left(&off_screen))) return failure;
    if (FAILED(request->put_Top(&off_screen))) return failure;
    ComPtr<IDispatch> request_disp, response_disp;
    if (FAILED(request->QueryInterface(IID_IDispatch, request_disp.put_void())) || !request_disp) return failure;
    if (FAILED(response.as(response_disp)) || !response_disp) return failure;

    IDispatch* req = request_disp.get();
    IDispatch* resp = response_disp.get();
    int32_t result = -1;
    if (FAILED(pos->MC_Tran(&req, &resp, &result)) || result < 0) return failure;

    _ResponseData* r = response.get();
    PosReadout out;
    out.trans_amount = read_amount(r);
    out.rej_code = read_text(r, &_ResponseData::get_RejCode);
    out.rej_code_explain = read_text(r, &_ResponseData::get_RejCodeExplain);
    out.merchant_name = read_text(r, &_ResponseData::get_MerchantName);
    out.merchant_number = read_text(r, &_ResponseData::get_MerchantNumber);
    out.terminal_number = read_text(r, &_ResponseData::get_TerminalNumber);
    out.operator_number = read_text(r, &_ResponseData::get_Operator);
    out.iss_number = read_text(r, &_ResponseData::get_IssNumber);
    out.iss_name = read_text(r, &_ResponseData::get_IssName);
    out.card_number = read_text(r, &_ResponseData::get_CardNumber);
    out.batch_number = read_text(r, &_ResponseData::get_BatchNumber);
    out.pos_trace_number = read_text(r, &_ResponseData::get_PosTraceNumber);
    out.auth_number = read_text(r, &_ResponseData::get_AuthNumber);
    out.trans_date = read_text(r, &_ResponseData::get_TransDate);
    out.trans_time = read_text(r, &_ResponseData::get_TransTime);
    return pos_result_text(job.trans_type, out);
}

// The sale and the void worker: the request, filled, then the exchange. Nothing reaches the
// terminal when the amount has no currency value.
std::string run_job(const PosJob& job, bool is_void) {
    const std::string failure = pos_failure_text(job.trans_type);
    Apartment apartment;
    if (FAILED(apartment.hr)) return failure;
    ComPtr<_RequestData> request;
    if (FAILED(create_instance(tenderlink::CLSID_RequestData, request)) || !request) return failure;
    const std::optional<int64_t> amount = amount_to_currency(is_void ? job.void_amount : job.sale_amount);
    if (!amount) return failure;
    CY cy{*amount};
    if (FAILED(request->put_Amount(&cy))) return failure;
    int32_t type = is_void ? tenderlink::VOID : tenderlink::SALE;
    if (FAILED(request->put_TransType(&type))) return failure;
    if (is_void) {
        Bstr trace(job.old_trace_number);
        BSTR b = trace.get();
        if (FAILED(request->put_OldTraceNumber(&b))) return failure;
    }
    return FormatPosResult(job, request.get());
}

void start_job(PosJob job, bool is_void) {
    auto owner = job.owner;
    auto completion = job.completion;
    const std::string failure = pos_failure_text(job.trans_type);
    const bool started = module_workers().start([job = std::move(job), is_void] {
        std::string text;
        try {
            text = run_job(job, is_void);
        } catch (...) {
            text = pos_failure_text(job.trans_type);
        }
        try {
            job.owner->complete(job.completion, text);
        } catch (...) {
            // The page is gone or cannot be told; nothing may leave the worker.
        }
    });
    if (!started) owner->complete(completion, failure);
}

class PosService final : public DeviceService {
public:
    explicit PosService(qelvantopluginAPI& api) : owner_(std::make_shared<PosOwner>(&api)) {}

    void CardTrans(const std::string& tag, const std::string& amount) {
        PosJob job = make_job();
        job.sale_amount = parse_amount_text(amount);
        if (ansi_length(tag) > kPosTagMax) return refuse(std::move(job), ansi_prefix(tag, kPosTagMax));
        job.trans_type = ansi_round_trip(tag);
        start_job(std::move(job), false);
    }

    void CancelTrans(const std::string& old_trace, const std::string& amount) {
        PosJob job = make_job();
        job.void_amount = parse_amount_text(amount);
        if (ansi_length(old_trace) > kPosTraceMax) return refuse(std::move(job), "");
        job.old_trace_number = qv::utf8_to_utf16(ansi_round_trip(old_trace));
        start_job(std::move(job), true);
    }

    void shutdown() override { owner_->detach(); }

private:
    PosJob make_job() const {
        PosJob job;
        job.owner = owner_;
        return job;
    }
    // An argument that its field cannot hold: the page hears the failure, nothing is sent.
    void refuse(PosJob job, const std::string& tag) {
        job.trans_type = ansi_round_trip(tag);
        job.owner->complete(job.completion, pos_failure_text(job.trans_type));
    }

    std::shared_ptr<PosOwner> owner_;
};

std::unique_ptr<DeviceService> make_pos_service(qelvantopluginAPI& api, ServiceBinder& bind) {
    auto service = std::make_unique<PosService>(api);
    PosService* s = service.get();
    bind.method("CardTrans", [s](const fb::VariantList& a) {
        s->CardTrans(a[0].as_string(), a[1].as_string());
        return fb::Variant();
    });
    bind.method("CancelTrans", [s](const fb::VariantList& a) {
        s->CancelTrans(a[0].as_string(), a[1].as_string());
        return fb::Variant();
    });
    return service;
}

const ServiceRegistration registration("bank POS", &make_pos_service);

}  // namespace

}  // namespace qelvanto
