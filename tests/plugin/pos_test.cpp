// Bank-card sales and voids from the page: the built plug-in in the page host, Tenderlink.so
// registered beside it and created by class id, the terminal simulator on a pseudo-terminal
// behind COM4. The page's result texts are read back with a strict script-literal reader.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>

#include "fixture.hpp"
#include "js_literal.hpp"
#include "pagehost/pagehost.hpp"
#include "possim/posterminal.hpp"
#include "qv/fs.hpp"
#include "qv/serial.hpp"
#include "qvtest/process.hpp"

using pagehost::Value;
using plugintest::js_value;
using plugintest::parse_js_object;

namespace {

// One program folder for the process, as a shop installs it: a library is loaded from the
// first path it was found at for the rest of the process.
struct Installed {
    plugintest::ProgramFolder folder;
    std::string registry;
    Installed() {
        registry = folder.root + "/com-classes";
        ::setenv("QV_COM_REGISTRY", registry.c_str(), 1);
        EXPECT_EQ(qvtest::run({std::string(QV_BIN_DIR) + "/regsvr", folder.dir + "/Tenderlink.so"}), 0);
        qv::write_file_atomic(folder.dir + "/Config.ini",
                              "APPNAME:APP1\r\nTIMEOUT:300\r\nCOMPORT:COM4\r\nPOSTYPE:COMPOS\r\nPAPERS:1\r\n");
    }
    // A registry that holds only the lines whose text contains none of `without`.
    std::string registry_without(const std::vector<std::string>& without, const std::string& name) const {
        std::string out;
        for (const std::string& line : plugintest::read_lines(registry)) {
            bool keep = true;
            for (const std::string& w : without) keep = keep && line.find(w) == std::string::npos;
            if (keep) out += line + "\n";
        }
        std::string path = folder.root + "/" + name;
        qv::write_file_atomic(path, out);
        return path;
    }
};

Installed& installed() {
    static Installed i;
    return i;
}

// Holds the terminal's answer until the test lets it go (bounded).
struct Gate {
    std::atomic<bool> open{false};
    void release() { open = true; }
    void wait() const {
        for (int i = 0; i < 6000 && !open; ++i) ::usleep(5000);
    }
};

possim::Step held(std::shared_ptr<Gate> gate, possim::Step inner) {
    return {inner.expect_type, [gate, inner](const possim::Request& q) {
                gate->wait();
                return inner.act(q);
            }};
}

const char* kApproved =
    "{ success:true,TransType:'A1',RejCode:'00',RejCodeExplain:'交易成功',MerchantName:'星光超市',"
    "MerchantNumber:'898310048161234',TerminalNumber:'10293847',UserAccount:'01',TransAmount:'19.99',"
    "IssNumber:'01030000',IssName:'农业银行',CardNumber:'622848******1234',BatchNumber:'000123',"
    "PosTraceNumber:'000456',AuthNumber:'654321',TransDate:'20240115143015' }";
const char* kFailedA1 = "{ success:false,TransType:'A1',RejCode:'Y0' }";

class PosPage : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QV_COM_REGISTRY", installed().registry.c_str(), 1);
        ::setenv("TENDERLINK_COM4", term.slave_path().c_str(), 1);
        std::string err;
        ASSERT_TRUE(host.load(installed().folder.module(), &err)) << err;
        ASSERT_TRUE(host.embed());
        ASSERT_NE(host.scriptable(), nullptr);
        ASSERT_TRUE(host.on("oncomsumecompleted"));
    }
    void TearDown() override {
        for (auto& g : gates) g->release();
        host.unload();
        EXPECT_EQ(host.live_allocations(), 0);
        EXPECT_EQ(host.live_objects(), 0);
        EXPECT_TRUE(host.thread_violations().empty());
        for (const auto& e : term.errors()) ADD_FAILURE() << "terminal: " << e;
    }
    std::shared_ptr<Gate> gate() {
        gates.push_back(std::make_shared<Gate>());
        return gates.back();
    }
    void call(const std::string& method, const std::string& a, const std::string& b) {
        Value r;
        ASSERT_TRUE(host.call(method, {Value::str(a), Value::str(b)}, &r)) << method;
        EXPECT_EQ(r.text(), "undefined") << "the method returns at once, with nothing";
    }
    // The text of the next oncomsumecompleted ("" when none came).
    std::string next_text() {
        if (!host.wait("oncomsumecompleted", 600000)) return "";
        size_t seen = 0;
        for (const auto& e : host.events()) {
            if (e.event != "oncomsumecompleted") continue;
            if (seen++ == taken) {
                ++taken;
                EXPECT_TRUE(e.on_main_thread);
                return e.args.size() == 1 ? e.args[0].s : "<not one argument>";
            }
        }
        return "";
    }
    size_t results() const {
        size_t n = 0;
        for (const auto& e : host.events()) n += e.event == "oncomsumecompleted";
        return n;
    }
    bool port_free() const {
        qv::serial::Port p;
        return p.open(term.slave_path()) == qv::serial::OpenError::none;
    }

    possim::Terminal term;
    pagehost::Host host;
    std::vector<std::shared_ptr<Gate>> gates;
    size_t taken = 0;
};

}  // namespace

TEST_F(PosPage, SaleReachesTheTerminalInWholeCentsAndThePageHearsTheResult) {
    const struct {
        const char* amount;
        const char* sent;
        const char* heard;
    } cases[] = {
        {"19.99", "000000001999", "19.99"},  // 199899 ten-thousandths, rounded to the cent by the library
        {"12.34abc", "000000001234", "12.34"},
        {"abc", "000000000000", "0.00"},     // no number: a sale of 0, which a terminal refuses
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        term.add(possim::link_ok());
        term.add(possim::sale_approved(2));
    }
    size_t request = 0;
    for (const auto& c : cases) {
        call("CardTrans", "A1", c.amount);
        const std::string text = next_text();
        ASSERT_TRUE(term.wait_requests(request + 2, 5000));
        auto reqs = term.requests();
        EXPECT_EQ(reqs[request].type(), 7) << c.amount;
        EXPECT_EQ(reqs[request + 1].type(), 2) << c.amount;
        EXPECT_EQ(reqs[request + 1].str(0x02), c.sent) << c.amount;
        request += 2;
        auto obj = parse_js_object(text);
        ASSERT_TRUE(obj) << text;
        EXPECT_EQ(js_value(*obj, "TransAmount"), c.heard);
        if (std::string(c.amount) == "19.99") {
            EXPECT_EQ(text, kApproved);
        }
    }
}

TEST_F(PosPage, DeclineCarriesTheTerminalsCodeAndText) {
    term.add(possim::link_ok());
    term.add(possim::declined(2, "05", "拒绝交易"));
    call("CardTrans", "A2", "5");
    auto obj = parse_js_object(next_text());
    ASSERT_TRUE(obj);
    EXPECT_EQ(js_value(*obj, "success"), "false");
    EXPECT_EQ(js_value(*obj, "TransType"), "A2");
    EXPECT_EQ(js_value(*obj, "RejCode"), "05");
    EXPECT_EQ(js_value(*obj, "RejCodeExplain"), "拒绝交易");
    EXPECT_EQ(obj->size(), 16u);
}

TEST_F(PosPage, VoidCarriesTheTraceNumberAndEchoesAnEmptyTag) {
    term.add(possim::link_ok());
    term.add(possim::sale_approved(3));
    call("CancelTrans", "000456", "19.99");
    const std::string text = next_text();
    ASSERT_TRUE(term.wait_requests(2, 5000));
    auto q = term.requests()[1];
    EXPECT_EQ(q.type(), 3);
    EXPECT_EQ(q.str(0x20), "000456");
    EXPECT_EQ(q.str(0x02), "000000001999");
    EXPECT_NE(text.find("{ success:true,TransType:'',RejCode:'00',"), std::string::npos) << text;
    auto obj = parse_js_object(text);
    ASSERT_TRUE(obj) << text;
    EXPECT_EQ(js_value(*obj, "PosTraceNumber"), "000456");
}

TEST_F(PosPage, ClassesThatCannotBeCreatedGiveTheFailureText) {
    const struct {
        const char* name;
        std::vector<std::string> without;
    } cases[] = {
        {"not registered", {"Tenderlink."}},
        {"no RequestData", {"Tenderlink.RequestData"}},
        {"no ComPos", {"Tenderlink.ComPos"}},
        {"no ResponseData", {"Tenderlink.ResponseData"}},
    };
    for (const auto& c : cases) {
        ::setenv("QV_COM_REGISTRY", installed().registry_without(c.without, "partial-classes").c_str(), 1);
        call("CardTrans", "A1", "19.99");
        EXPECT_EQ(next_text(), kFailedA1) << c.name;
    }
    EXPECT_TRUE(term.requests().empty()) << "nothing reached the terminal";
}

TEST_F(PosPage, SilentTerminalGivesTheExactFailureText) {
    term.add(possim::silence(7));
    call("CardTrans", "A1", "19.99");
    EXPECT_EQ(next_text(), kFailedA1);
    EXPECT_EQ(term.requests().size(), 1u) << "the link test went out, and nothing after it";
}

TEST_F(PosPage, ArgumentsThatCannotBeSentAreRefusedWithTheFailureText) {
    const std::string han25 = [] {
        std::string s;
        for (int i = 0; i < 25; ++i) s += "中";  // 50 bytes in the ANSI code page
        return s;
    }();
    const struct {
        const char* method;
        std::string first, amount, text;
    } cases[] = {
        {"CardTrans", "A1", "NaN", kFailedA1},
        {"CardTrans", "A1", "inf", kFailedA1},
        {"CardTrans", "A1", "1e300", kFailedA1},
        {"CardTrans", "A1", "-1e300", kFailedA1},
        {"CancelTrans", "000456", "nan", "{ success:false,TransType:'',RejCode:'Y0' }"},
        {"CardTrans", std::string(50, 'x'), "1", "{ success:false,TransType:'" + std::string(49, 'x') + "',RejCode:'Y0' }"},
        {"CardTrans", han25, "1", "{ success:false,TransType:'" + han25.substr(0, 24 * 3) + "',RejCode:'Y0' }"},
        {"CancelTrans", std::string(100, '1'), "1", "{ success:false,TransType:'',RejCode:'Y0' }"},
    };
    for (const auto& c : cases) {
        call(c.method, c.first, c.amount);
        EXPECT_EQ(next_text(), c.text) << c.method << " " << c.amount;
    }
    EXPECT_TRUE(term.requests().empty()) << "no byte on the serial line";
}

TEST_F(PosPage, LimitsAreTheCodePagesBytes) {
    // 49 bytes of tag and 99 of trace number still go out.
    term.add(possim::link_ok());
    term.add(possim::sale_approved(2));
    term.add(possim::link_ok());
    term.add(possim::sale_approved(3));
    const std::string tag = std::string(47, 't') + "中";
    call("CardTrans", tag, "1");
    auto obj = parse_js_object(next_text());
    ASSERT_TRUE(obj);
    EXPECT_EQ(js_value(*obj, "TransType"), tag);
    call("CancelTrans", "123456" + std::string(93, ' '), "1");
    obj = parse_js_object(next_text());
    ASSERT_TRUE(obj);
    ASSERT_TRUE(term.wait_requests(4, 5000));
    EXPECT_EQ(term.requests()[3].str(0x20), "123456");
}

TEST_F(PosPage, TerminalTextsAreEscapedForTheLiteral) {
    term.add(possim::link_ok());
    const std::string merchant = "Bob's \"shop\"\r\n\\";
    const std::string explain = "it's\r\nfine\x01";
    term.add(possim::reply(2, possim::answer(2, {possim::text(0x14, "00"), possim::text(0x03, merchant),
                                                 possim::text(0x19, explain), possim::text(0x0E, "000456")})));
    call("CardTrans", "A1", "1");
    const std::string text = next_text();
    EXPECT_NE(text.find("MerchantName:'Bob\\'s \"shop\"\\r\\n\\\\'"), std::string::npos) << text;
    EXPECT_NE(text.find("RejCodeExplain:'it\\'s\\r\\nfine\\x01'"), std::string::npos) << text;
    auto obj = parse_js_object(text);
    ASSERT_TRUE(obj) << text;
    EXPECT_EQ(js_value(*obj, "MerchantName"), merchant);
    EXPECT_EQ(js_value(*obj, "RejCodeExplain"), explain);
    EXPECT_EQ(js_value(*obj, "success"), "true");
}

TEST_F(PosPage, ResponseTooLongForThePageArrivesWholeAndShortened) {
    std::string long_name, long_explain;
    for (int i = 0; i < 150; ++i) long_name += "星";
    for (int i = 0; i < 150; ++i) long_explain += "农";
    term.add(possim::link_ok());
    term.add(possim::reply(2, possim::answer(2, {possim::text(0x14, "00"), possim::text(0x03, long_name),
                                                 possim::text(0x19, long_explain), possim::text(0x09, long_name),
                                                 possim::text(0x0E, "000456"), possim::text(0x02, "000000001999")})));
    call("CardTrans", "A1", "19.99");
    const std::string text = next_text();
    EXPECT_LE(text.size(), 499u);
    auto obj = parse_js_object(text);
    ASSERT_TRUE(obj) << text;
    EXPECT_EQ(js_value(*obj, "success"), "true");
    EXPECT_EQ(js_value(*obj, "PosTraceNumber"), "000456");
    EXPECT_EQ(js_value(*obj, "TransAmount"), "19.99");
    EXPECT_EQ(js_value(*obj, "RejCodeExplain"), "") << "the first to give way";
    const std::string name = js_value(*obj, "MerchantName");
    EXPECT_EQ(long_name.compare(0, name.size(), name), 0);
    EXPECT_EQ(name.size() % 3, 0u) << "whole characters";
}

TEST_F(PosPage, TwoSalesAtOnceAreEachAnsweredWithTheirOwnTag) {
    auto g = gate();
    term.add(possim::link_ok());
    term.add(held(g, possim::sale_approved(2)));
    call("CardTrans", "A1", "19.99");
    ASSERT_TRUE(term.wait_requests(2, 20000));  // the first holds the terminal
    call("CardTrans", "B2", "5.00");
    // The library lets one transaction have the terminal: the second hears of it at once.
    EXPECT_EQ(next_text(), "{ success:false,TransType:'B2',RejCode:'Y0' }");
    g->release();
    EXPECT_EQ(next_text(), kApproved);
    EXPECT_EQ(term.requests().size(), 2u);
}

TEST_F(PosPage, LateLinkTestAnswerCannotApproveADecline) {
    // The terminal repeats its link-test answer 1.3 s later, after the sale has gone out, and
    // then declines the sale.
    const possim::Bytes link = possim::answer(7, {possim::text(0x14, "00")});
    term.add(possim::reply_chunks(7, {{link, 0}, {link, 1300}}));
    term.add(possim::declined(2, "51", "余额不足"));
    call("CardTrans", "A1", "19.99");
    auto obj = parse_js_object(next_text());
    ASSERT_TRUE(obj);
    EXPECT_EQ(js_value(*obj, "success"), "false");
    EXPECT_EQ(js_value(*obj, "RejCode"), "51");
    EXPECT_EQ(js_value(*obj, "RejCodeExplain"), "余额不足");
}

TEST_F(PosPage, DestroyedDuringASaleTheObjectGoesAtOnceAndHearsNothing) {
    for (bool answer_first : {false, true}) {
        SCOPED_TRACE(answer_first ? "answered as the object goes" : "destroyed while MC_Tran waits");
        auto g = gate();
        term.add(possim::link_ok());
        term.add(held(g, possim::sale_approved(2)));
        call("CardTrans", "A1", "19.99");
        ASSERT_TRUE(term.wait_requests(term.requests().size() + 2, 20000));
        if (answer_first) g->release();
        EXPECT_EQ(host.destroy(), NPERR_NO_ERROR);
        if (!answer_first) {
            // The object went while the transaction still holds the terminal.
            EXPECT_FALSE(port_free());
            g->release();
        }
        host.pump(200);
        // The module's shutdown waits for the transaction, which ends on its own.
        host.unload();
        EXPECT_TRUE(port_free()) << "the transaction ended before the module was let go";
        EXPECT_EQ(results(), 0u);
        std::string err;
        ASSERT_TRUE(host.load(installed().folder.module(), &err)) << err;
        ASSERT_TRUE(host.embed());
        ASSERT_TRUE(host.on("oncomsumecompleted"));
    }
}
