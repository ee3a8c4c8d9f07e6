// Tenderlink.so from its caller's side: registered with regsvr, created by class id through
// the runtime, driven through its interfaces and by name against the simulated terminal.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "banksim/bankhost.hpp"
#include "possim/posterminal.hpp"
#include "qv/clock.hpp"
#include "qv/fs.hpp"
#include "qv/text.hpp"
#include "tenderlink/tenderlink.hpp"

using namespace qv::com;
using namespace tenderlink;
namespace fs = std::filesystem;

extern char** environ;

namespace {

int run(std::vector<std::string> argv) {
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// One program folder per test process: glibc keeps a library's first path for the process.
struct Installed {
    std::string dir, lib;
    Installed() {
        char t[] = "/tmp/qv-tenderlink-XXXXXX";
        dir = ::mkdtemp(t);
        lib = dir + "/Tenderlink.so";
        fs::copy_file(std::string(QV_OUT_DIR) + "/Tenderlink.so", lib);
        fs::create_symlink(std::string(QV_OUT_DIR) + "/libqvcom.so", dir + "/libqvcom.so");
        ::setenv("QV_COM_REGISTRY", (dir + "/com-classes").c_str(), 1);
        EXPECT_EQ(run({std::string(QV_BIN_DIR) + "/regsvr", lib}), 0);
    }
    ~Installed() { fs::remove_all(dir); }
    void config(const std::string& text) const {
        if (text.empty()) fs::remove(dir + "/Config.ini");
        else qv::write_file_atomic(dir + "/Config.ini", text);
    }
};

Installed& installed() {
    static Installed i;
    return i;
}

struct Apartment {
    Apartment() { CoInitialize(nullptr); }
    ~Apartment() { CoUninitialize(); }
};

template <class T>
ComPtr<T> make(REFCLSID clsid) {
    installed();
    ComPtr<T> p;
    EXPECT_EQ(create_instance(clsid, p), S_OK);
    return p;
}

std::string text_of(HRESULT (_RequestData::*get)(BSTR*), _RequestData* r) {
    Bstr b;
    EXPECT_EQ((r->*get)(b.put()), S_OK);
    return b.utf8();
}

}  // namespace

TEST(Tenderlink, ExportsExactlyItsFourEntryPoints) {
    FILE* p = ::popen(("nm -D --defined-only " + std::string(QV_OUT_DIR) + "/Tenderlink.so").c_str(), "r");
    ASSERT_TRUE(p);
    std::vector<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string l(line);
        names.push_back(l.substr(l.rfind(' ') + 1, l.find_last_not_of("\n") - l.rfind(' ')));
    }
    ::pclose(p);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                               "DllUnregisterServer"}));
}

TEST(Tenderlink, RequestFixedLengthTexts) {
    Apartment a;
    auto r = make<_RequestData>(CLSID_RequestData);
    ASSERT_TRUE(r);
    using P = HRESULT (_RequestData::*)(BSTR*);
    struct Case { const char* name; P put, get; std::size_t len; };
    const Case cases[] = {
        {"PosNumber", &_RequestData::put_PosNumber, &_RequestData::get_PosNumber, 3},
        {"StoreNumber", &_RequestData::put_StoreNumber, &_RequestData::get_StoreNumber, 6},
        {"Operator", &_RequestData::put_Operator, &_RequestData::get_Operator, 8},
        {"OldTraceNumber", &_RequestData::put_OldTraceNumber, &_RequestData::get_OldTraceNumber, 6},
        {"TransCheck", &_RequestData::put_TransCheck, &_RequestData::get_TransCheck, 20},
        {"Memo", &_RequestData::put_Memo, &_RequestData::get_Memo, 24},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_of(c.get, r.get()), std::string(c.len, ' ')) << c.name;
        Bstr shorter("12");
        BSTR s = shorter.get();
        (r.get()->*c.put)(&s);
        EXPECT_EQ(text_of(c.get, r.get()), "12" + std::string(c.len - 2, ' ')) << c.name;
        Bstr longer(std::string(30, '9'));
        s = longer.get();
        (r.get()->*c.put)(&s);
        EXPECT_EQ(text_of(c.get, r.get()), std::string(c.len, '9')) << c.name;
    }
    // Counted in UTF-16 units, not bytes.
    std::string chinese;
    for (int i = 0; i < 30; ++i) chinese += "备";
    Bstr memo(chinese);
    BSTR s = memo.get();
    r->put_Memo(&s);
    EXPECT_EQ(text_of(&_RequestData::get_Memo, r.get()), chinese.substr(0, 24 * 3));
    CY amount{};
    r->get_Amount(&amount);
    EXPECT_EQ(amount.int64, 0);
    // By name with a type change: 12.34 as a double is 123400 ten-thousandths.
    EXPECT_EQ(DispPut(r.get(), "Amount", Variant::r8(12.34)), S_OK);
    r->get_Amount(&amount);
    EXPECT_EQ(amount.int64, 123400);
    Variant v;
    EXPECT_EQ(DispGet(r.get(), "NoSuchThing", &v), DISP_E_UNKNOWNNAME);
}

TEST(Tenderlink, ResponseByNameMatchesTheInterface) {
    Apartment a;
    auto r = make<_ResponseData>(CLSID_ResponseData);
    ASSERT_TRUE(r);
    using Put = HRESULT (_ResponseData::*)(BSTR);
    using Get = HRESULT (_ResponseData::*)(BSTR*);
    struct T { const char* name; Put put; Get get; };
#define T_(n) T{#n, &_ResponseData::put_##n, &_ResponseData::get_##n}
    const T texts[] = {T_(Memo), T_(OldTraceNumber), T_(TransCheck), T_(PosNumber), T_(StoreNumber),
                       T_(ExpireDate), T_(RejCodeExplain), T_(RejCode), T_(MemContent), T_(TransTime),
                       T_(TransDate), T_(HostserialNumber), T_(AuthNumber), T_(PosTraceNumber), T_(BatchNumber),
                       T_(SwipeType), T_(CardNumber), T_(PoscNumber), T_(IssName), T_(IssNumber), T_(AcqNumber),
                       T_(Operator), T_(TerminalNumber), T_(MerchantNumber), T_(MerchantName)};
#undef T_
    for (const T& t : texts) {
        Bstr b;
        ((r.get())->*t.get)(b.put());
        EXPECT_EQ(b.utf8(), "") << t.name << " starts empty";
        ASSERT_EQ(DispPut(r.get(), t.name, Variant::str(std::string("by name ") + t.name)), S_OK) << t.name;
        ((r.get())->*t.get)(b.put());
        EXPECT_EQ(b.utf8(), std::string("by name ") + t.name);
        ((r.get())->*t.put)(Bstr(std::string("vtable ") + t.name).get());
        Variant v;
        ASSERT_EQ(DispGet(r.get(), t.name, &v), S_OK);
        EXPECT_EQ(bstr_to_utf8(v.bstrVal), std::string("vtable ") + t.name);
    }
    using PutCy = HRESULT (_ResponseData::*)(CY);
    using GetCy = HRESULT (_ResponseData::*)(CY*);
    const std::tuple<const char*, PutCy, GetCy> money[] = {
        {"BalanceAmount", &_ResponseData::put_BalanceAmount, &_ResponseData::get_BalanceAmount},
        {"Tips", &_ResponseData::put_Tips, &_ResponseData::get_Tips},
        {"Total", &_ResponseData::put_Total, &_ResponseData::get_Total},
        {"TransAmount", &_ResponseData::put_TransAmount, &_ResponseData::get_TransAmount}};
    int64_t k = 1;
    for (auto [name, put, get] : money) {
        CY c{};
        ((r.get())->*get)(&c);
        EXPECT_EQ(c.int64, 0) << name;
        ASSERT_EQ(DispPut(r.get(), name, Variant::cy(++k)), S_OK);
        ((r.get())->*get)(&c);
        EXPECT_EQ(c.int64, k) << name;
        ((r.get())->*put)(CY{k * 100});
        Variant v;
        DispGet(r.get(), name, &v);
        EXPECT_EQ(v.vt, VT_CY);
        EXPECT_EQ(v.cyVal.int64, k * 100) << name;
    }
    DispPut(r.get(), "TransType", Variant::i4(-1));
    int32_t type = 0;
    r->get_TransType(&type);
    EXPECT_EQ(type, -1);
    DispPut(r.get(), "CardBack", Variant::ui1(9));
    uint8_t back = 0;
    r->get_CardBack(&back);
    EXPECT_EQ(back, 9);
    // CardName: whatever goes in comes back as text.
    const std::pair<Variant, const char*> names[] = {{Variant::i4(5), "5"}, {Variant::str("VISA"), "VISA"}, {Variant(), ""}};
    for (auto& [in, out] : names) {
        ASSERT_EQ(r->put_CardName(in), S_OK);
        Variant v;
        ASSERT_EQ(r->get_CardName(&v), S_OK);
        EXPECT_EQ(v.vt, VT_BSTR);
        EXPECT_EQ(bstr_to_utf8(v.bstrVal), out);
    }
}

TEST(Tenderlink, IdentityCountsAndRegistration) {
    Apartment a;
    installed();
    ComPtr<IUnknown> obj;
    ASSERT_EQ(CoCreateInstance(CLSID_ComPos, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.put_void()), S_OK);
    void* p = nullptr;
    for (auto [iid, hr] : {std::pair{IID_IUnknown, S_OK}, std::pair{IID_IDispatch, S_OK},
                           std::pair{_ComPos::iid, S_OK}, std::pair{_ResponseData::iid, E_NOINTERFACE}}) {
        EXPECT_EQ(obj->QueryInterface(iid, &p), hr);
        if (p) static_cast<IUnknown*>(p)->Release();
        p = nullptr;
    }
    CLSID by_progid{};
    EXPECT_EQ(CLSIDFromProgID(u"Tenderlink.ResponseData", &by_progid), S_OK);
    EXPECT_TRUE(by_progid == CLSID_ResponseData);
    void* lib = ::dlopen(installed().lib.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(lib);
    auto can_unload = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(lib, "DllCanUnloadNow"));
    EXPECT_EQ(can_unload(), S_FALSE);
    obj.reset();
    EXPECT_EQ(can_unload(), S_OK);
    ::dlclose(lib);

    EXPECT_EQ(run({std::string(QV_BIN_DIR) + "/regsvr", "-u", installed().lib}), 0);
    ComPtr<_ComPos> gone;
    EXPECT_EQ(create_instance(CLSID_ComPos, gone), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(run({std::string(QV_BIN_DIR) + "/regsvr", installed().lib}), 0);
}

namespace {

struct Sale {
    possim::Terminal term;
    explicit Sale(const std::string& postype = "SOFTPOS") {
        ::setenv("TENDERLINK_COM2", term.slave_path().c_str(), 1);
        installed().config("APPNAME:APP1\r\nTIMEOUT:30\r\nCOMPORT:COM2\r\nPOSTYPE:" + postype + "\r\nPAPERS:2\r\n");
    }
};

ComPtr<_RequestData> sale_request(int type, int64_t amount) {
    auto req = make<_RequestData>(CLSID_RequestData);
    int32_t t = type;
    req->put_TransType(&t);
    CY cy{amount};
    req->put_Amount(&cy);
    float where = -1000;
    req->put_Left(&where);
    req->put_Top(&where);
    return req;
}

}  // namespace

TEST(Tenderlink, SaleThroughTheInterfaceWithForwardingAndReceipts) {
    Sale s;
    banksim::Host host;
    host.add({banksim::Reply::whole, banksim::framed({'O', 'K'}), {}, 0});
    s.term.add(possim::link_ok());
    s.term.add(possim::datasend(2, {0x00, 0x01, 'X'}, "127.0.0.1", host.port(), 30));
    s.term.add(possim::sale_approved(17));
    std::thread worker([&] {
        Apartment a;
        auto pos = make<_ComPos>(CLSID_ComPos);
        auto req = sale_request(SALE, 199899);
        auto resp = make<_ResponseData>(CLSID_ResponseData);
        resp->put_CardName(Variant::str("kept"));
        IDispatch* rq = req.get();
        IDispatch* rs = resp.get();
        int32_t result = 99;
        ASSERT_EQ(pos->MC_Tran(&rq, &rs, &result), S_OK);
        EXPECT_EQ(result, 0);
        Bstr b;
        resp->get_RejCode(b.put());
        EXPECT_EQ(b.utf8(), "00");
        resp->get_MerchantName(b.put());
        EXPECT_EQ(b.utf8(), "星光超市");
        resp->get_Memo(b.put());
        EXPECT_EQ(b.utf8(), std::string(24, ' '));
        CY amount{};
        resp->get_TransAmount(&amount);
        EXPECT_EQ(amount.int64, 199900);
        int32_t type = 0;
        resp->get_TransType(&type);
        EXPECT_EQ(type, 2);
        Variant card;
        resp->get_CardName(&card);
        EXPECT_EQ(bstr_to_utf8(card.bstrVal), "kept");
    });
    worker.join();
    EXPECT_EQ(s.term.requests().size(), 3u);
    EXPECT_EQ(s.term.requests()[1].str(0x02), "000000001999");
    EXPECT_EQ(host.received().size(), 1u);
    auto print = qv::read_file(installed().dir + "/Print.txt");
    ASSERT_TRUE(print);
    EXPECT_NE(print->find("\xB5\xDA\xB6\xFE\xC1\xAA"), std::string::npos) << "the second copy, in GBK";
}

TEST(Tenderlink, ChineseAppNameGoesOutInGbkFromEitherFileEncoding) {
    const std::string config = "APPNAME:收银台一号\r\nTIMEOUT:30\r\nCOMPORT:COM2\r\nPOSTYPE:SOFTPOS\r\nPAPERS:1\r\n";
    for (bool gbk_file : {false, true}) {
        SCOPED_TRACE(gbk_file ? "GBK Config.ini" : "UTF-8 Config.ini");
        possim::Terminal term;
        ::setenv("TENDERLINK_COM2", term.slave_path().c_str(), 1);
        installed().config(gbk_file ? qv::utf8_to_gbk(config) : config);
        term.add(possim::link_ok());
        term.add(possim::sale_approved(2));
        std::thread worker([&] {
            Apartment a;
            auto pos = make<_ComPos>(CLSID_ComPos);
            auto req = sale_request(SALE, 10000);
            auto resp = make<_ResponseData>(CLSID_ResponseData);
            IDispatch* rq = req.get();
            IDispatch* rs = resp.get();
            int32_t result = 99;
            ASSERT_EQ(pos->MC_Tran(&rq, &rs, &result), S_OK);
            EXPECT_EQ(result, 0);
        });
        worker.join();
        auto requests = term.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].str(0x00), possim::gbk("收银台一号"));
        EXPECT_TRUE(term.errors().empty());
        auto print = qv::read_file(installed().dir + "/Print.txt");
        ASSERT_TRUE(print);
        EXPECT_NE(print->find(possim::gbk("POS版本号:收银台一号")), std::string::npos);
    }
}

TEST(Tenderlink, LateBoundCallAndItsErrors) {
    Sale s("COMPOS");
    s.term.add(possim::link_ok());
    s.term.add(possim::declined(2, "51", "余额不足"));
    std::thread worker([&] {
        Apartment a;
        auto pos = make<_ComPos>(CLSID_ComPos);
        auto req = sale_request(SALE, 10000);
        auto resp = make<_ResponseData>(CLSID_ResponseData);
        Variant args[2];
        args[0].vt = VT_DISPATCH;
        args[0].pdispVal = req.get();
        req->AddRef();
        args[1].vt = VT_DISPATCH;
        args[1].pdispVal = resp.get();
        resp->AddRef();
        Variant result;
        ASSERT_EQ(DispCall(pos.get(), "MC_Tran", args, 2, &result), S_OK);
        EXPECT_EQ(result.lVal, 0);
        Variant rej;
        DispGet(resp.get(), "RejCode", &rej);
        EXPECT_EQ(bstr_to_utf8(rej.bstrVal), "51");

        // A response that is not a ResponseData, and a request without the properties read by name.
        IDispatch* rq = req.get();
        IDispatch* wrong = req.get();
        int32_t code = 0;
        EXPECT_TRUE(FAILED(pos->MC_Tran(&rq, &wrong, &code)));
        IDispatch* not_a_request = resp.get();
        IDispatch* rs = resp.get();
        EXPECT_TRUE(FAILED(pos->MC_Tran(&not_a_request, &rs, &code)));
        ErrorInfo info;
        EXPECT_TRUE(get_error_info(info));
        EXPECT_NE(info.description.find("Left"), std::string::npos);
    });
    worker.join();
    EXPECT_EQ(s.term.requests().size(), 2u) << "the failed calls sent nothing";
}

TEST(Tenderlink, NoSettingsFileRefusesEveryCall) {
    possim::Terminal term;
    ::setenv("TENDERLINK_COM2", term.slave_path().c_str(), 1);
    installed().config("");
    std::thread worker([&] {
        Apartment a;
        auto pos = make<_ComPos>(CLSID_ComPos);
        installed().config("COMPORT:COM2\r\n");  // too late: read when the object was made
        auto req = sale_request(SALE, 100);
        auto resp = make<_ResponseData>(CLSID_ResponseData);
        IDispatch* rq = req.get();
        IDispatch* rs = resp.get();
        for (int i = 0; i < 2; ++i) {
            int32_t code = 0;
            ASSERT_EQ(pos->MC_Tran(&rq, &rs, &code), S_OK);
            EXPECT_EQ(code, -100);
        }
    });
    worker.join();
    EXPECT_TRUE(term.requests().empty());
}

TEST(Tenderlink, SilentTerminalGivesUpAfterSevenSecondsOfTheLinkTest) {
    Sale s("COMPOS");
    s.term.add(possim::silence(7));
    std::thread worker([&] {
        Apartment a;
        auto pos = make<_ComPos>(CLSID_ComPos);
        auto req = sale_request(SALE, 100);
        auto resp = make<_ResponseData>(CLSID_ResponseData);
        IDispatch* rq = req.get();
        IDispatch* rs = resp.get();
        int32_t code = 0;
        auto t0 = qv::mono_now();
        ASSERT_EQ(pos->MC_Tran(&rq, &rs, &code), S_OK);
        double simulated = std::chrono::duration<double>(qv::mono_now() - t0).count();
        EXPECT_EQ(code, -105);
        // The link test waits 5 s: half a second before sending, then ticks 1..7. A late tick
        // is not made up, so a loaded machine only lengthens the run; the upper bound only
        // catches a wait far too long.
        EXPECT_GE(simulated, 7.4) << simulated;
        EXPECT_LT(simulated, 20.0) << simulated;
    });
    worker.join();
    EXPECT_EQ(s.term.requests().size(), 1u);
}
