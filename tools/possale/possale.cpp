// possale: runs one bank-card transaction through Tenderlink.so as the page's caller does:
// the three objects created by class id on a worker thread, MC_Tran, then the response.
//   possale [--type N] [--amount 12.34] [--old-trace 000123]
// Prints the result code and the response, one "Name: value" a line; exit 0 when the call
// returned 0 and the terminal approved ("00").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tenderlink/tenderlink.hpp"

using namespace qv::com;
using namespace tenderlink;

int main(int argc, char** argv) {
    int32_t type = SALE;
    double amount = 0.01;
    std::string old_trace;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--type")) type = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--amount")) amount = std::strtod(argv[i + 1], nullptr);
        else if (!std::strcmp(argv[i], "--old-trace")) old_trace = argv[i + 1];
    }
    int exit_code = 1;
    std::thread worker([&] {
        CoInitialize(nullptr);
        {
            ComPtr<_ComPos> pos;
            ComPtr<_RequestData> req;
            ComPtr<_ResponseData> resp;
            HRESULT hr = create_instance(CLSID_ComPos, pos);
            if (SUCCEEDED(hr)) hr = create_instance(CLSID_RequestData, req);
            if (SUCCEEDED(hr)) hr = create_instance(CLSID_ResponseData, resp);
            if (FAILED(hr)) {
                std::fprintf(stderr, "possale: cannot create the POS objects: 0x%08X\n", static_cast<unsigned>(hr));
            } else {
                float off_screen = -1000;
                req->put_Left(&off_screen);
                req->put_Top(&off_screen);
                req->put_TransType(&type);
                DispPut(req.get(), "Amount", Variant::r8(amount));
                if (!old_trace.empty()) {
                    Bstr t(old_trace);
                    BSTR b = t.get();
                    req->put_OldTraceNumber(&b);
                }
                IDispatch* rq = req.get();
                IDispatch* rs = resp.get();
                int32_t result = 0;
                hr = pos->MC_Tran(&rq, &rs, &result);
                if (FAILED(hr)) {
                    std::fprintf(stderr, "possale: MC_Tran failed: 0x%08X\n", static_cast<unsigned>(hr));
                } else {
                    std::printf("result: %d\n", result);
                    for (const char* name : {"RejCode", "RejCodeExplain", "TransType", "TransAmount", "MerchantName",
                                             "MerchantNumber", "TerminalNumber", "CardNumber", "IssName",
                                             "BatchNumber", "PosTraceNumber", "AuthNumber", "TransDate", "TransTime"}) {
                        Variant v, text;
                        if (SUCCEEDED(DispGet(resp.get(), name, &v)) && SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR)))
                            std::printf("%s: %s\n", name, bstr_to_utf8(text.bstrVal).c_str());
                    }
                    Bstr rej;
                    resp->get_RejCode(rej.put());
                    exit_code = result == 0 && rej.utf8() == "00" ? 0 : 1;
                }
            }
        }
        CoUninitialize();
    });
    worker.join();
    return exit_code;
}
