// Whole transactions: the driver against the terminal on a pseudo-terminal and the bank host
// on loopback, each call on a fresh thread as the plug-in makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include "banksim/bankhost.hpp"
#include "helpers.hpp"
#include "poslib/driver.hpp"
#include "possim/posterminal.hpp"
#include "qv/fs.hpp"
#include "qv/msgbox.hpp"
#include "qv/serial.hpp"

using namespace pos;
using postest::hex;
using postest::to_hex;

namespace {

// Stands in for a user who opens the settings form and cancels it. The forms count lets a test
// prove that the form was reached, since cancelling leaves no other trace.
struct Ui : postest::FakeUi {
    int forms = 0;
    void run_settings(SettingsForm& f) override {
        ++forms;
        f.click_cancel();
    }
};

// Answers every message box with OK at once, so a call that reports something to the user does not
// block its thread, and keeps the texts for the test to check.
struct Boxes : qv::ui::MessageBackend {
    std::vector<std::string> texts;
    int show(std::string_view text, std::string_view, unsigned) override {
        texts.emplace_back(text);
        return qv::ui::IDOK;
    }
};

// One checkout set up for a test: a folder with Config.ini, a simulated terminal and a recording
// UI. Replies are scripted with term.add before run is called, and the requests are read back from
// term afterwards.
struct Counter {
    postest::TempDir dir;
    possim::Terminal term;
    Ui ui;
    explicit Counter(const std::string& postype = "SOFTPOS", int papers = 1) {
        ::setenv("TENDERLINK_COM3", term.slave_path().c_str(), 1);
        // COM3 leads to the simulator because run passes the prefix TENDERLINK_COM, which together
        // with the 3 names the environment variable set above.
        qv::write_file_atomic(dir.file("Config.ini"), "APPNAME:APP1\r\nTIMEOUT:10\r\nCOMPORT:COM3\r\nPOSTYPE:" +
                                                          postype + "\r\nPAPERS:" + std::to_string(papers) + "\r\n");
    }
    std::string print() const { return dir.file("Print.txt"); }
    // The first number is the length of a countdown tick in milliseconds, the second the pause
    // before a request is sent. With 30 ms ticks, a wait of ten "seconds" passes in about a third
    // of a second.
    Timing timing{30, 2};
    // Creates the settings as a new ComPos would and runs one call on a fresh thread.
    Outcome run(const Request& req, Response& resp, Settings* after = nullptr) {
        Outcome out;
        std::thread t([&] {
            Settings& s = thread_settings();
            EXPECT_EQ(read_parameters(dir.file("Config.ini"), s), 0);
            DriverEnv env{dir.path, &ui, timing, "TENDERLINK_COM"};
            out = mc_tran(s, req, resp, env);
            // Copied while the thread still runs, because s refers to the settings that this
            // thread obtained for itself.
            if (after) *after = s;
        });
        // The thread writes to out, resp and after by reference, so it must have ended before any
        // of them is read.
        t.join();
        return out;
    }
    // Request types in the order in which the terminal received them, the link test (7) included.
    std::vector<int> types() const {
        std::vector<int> v;
        for (auto& r : term.requests()) v.push_back(r.type());
        return v;
    }
};

// Amounts count ten-thousandths, so the default of 123400 is 12.34. The memo ends in twenty spaces
// so that a test comparing it afterwards also notices trimmed padding.
Request request(int type, Currency amount = 123400) {
    Request r;
    r.trans_type = type;
    r.amount = amount;
    r.memo = "memo" + std::string(20, ' ');
    return r;
}

}  // namespace

// Pins which requests each type causes. Unsupported types such as 0, 17, 26 and -1 are turned down
// with -112 after the link test has gone out, 33 goes out without a link test, and 21 finishes
// without using the terminal.
TEST(Transaction, TypeTable) {
    struct Case { int type; std::vector<int> sent; int result; };
    const Case cases[] = {
        {0, {7}, -112},  {1, {7, 1}, 0},   {2, {7, 2}, 0}, {16, {7, 16}, 0}, {17, {7}, -112},
        {21, {}, 0},     {26, {7}, -112},  {33, {33}, 0},  {-1, {7}, -112},
    };
    for (const Case& c : cases) {
        // A fresh counter for each case, so replies that one case leaves unused cannot answer the
        // next.
        Counter k("COMPOS");
        k.term.add(possim::link_ok());
        k.term.add(possim::sale_approved());
        Response resp;
        Outcome o = k.run(request(c.type), resp);
        EXPECT_EQ(o.result, c.result) << c.type;
        // Type 33 succeeds without waiting for an answer, so the call can return before the
        // simulator has recorded the request. This gives it a moment to catch up.
        k.term.wait_requests(c.sent.size(), 200);
        EXPECT_EQ(k.types(), c.sent) << c.type;
        // Success alone does not mean a filled response: type 21 returns 0 but has no terminal
        // answer to fill it from.
        EXPECT_EQ(o.filled, c.result == 0 && c.type != 21) << c.type;
    }
}

// Follows one amount all the way: 199899 rounds to 1999 cents, travels as the twelve digits
// 000000001999, and comes back as 1999 * 100 = 199900. The response therefore holds the amount
// charged, not the one requested.
TEST(Transaction, ApprovedSaleFillsTheResponse) {
    Counter k("COMPOS");
    k.term.add(possim::link_ok());
    k.term.add(possim::sale_approved(2));
    Request req = request(SALE, 199899);  // 19.9899 is 19.99 to the cent
    req.operator_number = "01";
    req.store_number = "S01";
    Response resp;
    // Set before the call to show that filling the response leaves this field alone instead of
    // clearing the whole structure first.
    resp.card_name = "kept";
    Outcome o = k.run(req, resp);
    ASSERT_EQ(o.result, 0);
    auto reqs = k.term.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The link test goes out under its own application name and with twelve spaces for the amount.
    // The configured APP1 and the real amount appear first in the sale request.
    EXPECT_EQ(reqs[0].str(0x00), "MANAGER");
    EXPECT_EQ(reqs[0].str(0x02), std::string(12, ' '));
    EXPECT_EQ(reqs[1].str(0x00), "APP1");
    EXPECT_EQ(reqs[1].str(0x02), "000000001999");
    EXPECT_EQ(reqs[1].str(0x06), "01");
    EXPECT_EQ(reqs[1].str(0x1E), "S01");
    EXPECT_TRUE(k.term.errors().empty());
    EXPECT_EQ(resp.rej_code, "00");
    EXPECT_EQ(resp.trans_type, 2);
    EXPECT_EQ(resp.trans_amount, 199900);
    EXPECT_EQ(resp.merchant_name, "星光超市");
    EXPECT_EQ(resp.iss_name, "农业银行");
    EXPECT_EQ(resp.pos_trace_number, "000456");
    EXPECT_EQ(resp.memo, req.memo);
    EXPECT_EQ(resp.card_name, "kept");
    EXPECT_FALSE(qv::file_exists(k.print())) << "COMPOS terminals print their own receipts";
}

// A result of 0 says that the exchange was completed, not that the payment was approved; the
// verdict is in rej_code. Callers have to check both.
TEST(Transaction, DeclineAndOutOfRangeAmounts) {
    {
        Counter k;
        k.term.add(possim::link_ok());
        k.term.add(possim::declined(2, "05", "拒绝交易"));
        Response resp;
        ASSERT_EQ(k.run(request(SALE), resp).result, 0);
        EXPECT_EQ(resp.rej_code, "05");
        EXPECT_EQ(resp.rej_code_explain, "拒绝交易");
        EXPECT_FALSE(qv::file_exists(k.print()));
    }
    // -50000 is a negative amount. 100'000'000'000'000 makes 1'000'000'000'000 cents, which is
    // thirteen digits and one too many for the twelve-digit field.
    for (Currency bad : {Currency{-50000}, Currency{100'000'000'000'000LL}}) {
        Counter k;
        k.term.add(possim::link_ok());
        Response resp;
        EXPECT_EQ(k.run(request(SALE, bad), resp).result, -112) << bad;
        // The amount is checked before the link test, unlike an unsupported type, which is refused
        // after it. The scripted link reply therefore stays unused.
        EXPECT_TRUE(k.term.requests().empty()) << "nothing is sent for " << bad;
    }
}

// The terminal answers the sale with a block for the bank host. The driver delivers it and brings
// the host's answer back in a request of type 17, which the terminal may answer with another
// block. Three rounds give the types 7, 2, 17, 17, 17, and the approval answers the last of them.
TEST(Transaction, ForwardingPassesThroughTheHost) {
    Counter k("COMPOS");
    banksim::Host host;
    for (int i = 0; i < 3; ++i) host.add({banksim::Reply::whole, banksim::framed({'A', static_cast<uint8_t>('0' + i)}), {}, 0});
    k.term.add(possim::link_ok());
    // The first block answers the sale (2), the later ones answer the forwarded host replies (17).
    // The address has zero-padded parts, which must still lead to the loopback host.
    for (int i = 0; i < 3; ++i)
        k.term.add(possim::datasend(i == 0 ? 2 : 17, {0x00, 0x02, 'Q', static_cast<uint8_t>('0' + i)},
                                    "127.000.000.001", host.port(), 30));
    k.term.add(possim::sale_approved(17));
    Response resp;
    ASSERT_EQ(k.run(request(SALE), resp).result, 0);
    EXPECT_EQ(k.types(), (std::vector<int>{7, 2, 17, 17, 17}));
    auto got = host.received();
    ASSERT_EQ(got.size(), 3u);
    auto reqs = k.term.requests();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(to_hex(got[i]), to_hex({0x00, 0x02, 'Q', static_cast<uint8_t>('0' + i)}));
        EXPECT_EQ(reqs[2 + i].str(0x14), "00");
        EXPECT_EQ(reqs[2 + i].str(0x00), "APP1");
        // The length 3 is given because the text begins with a zero byte, which would otherwise
        // end it. The literal is split before A because A is a hex digit and would be read as part
        // of the \x02 escape.
        EXPECT_EQ(reqs[2 + i].str(0x15), std::string("\x00\x02" "A", 3) + static_cast<char>('0' + i));
    }
    // The caller asked for a sale and sees type 2, although the last request on the line was of
    // type 17.
    EXPECT_EQ(resp.trans_type, 2);
    EXPECT_EQ(resp.rej_code, "00");
}

// One host refuses the connection and the next accepts it but stays silent past its one-second
// time-out. Neither ends the call: the terminal is told through a type 17 request each time and
// decides how to go on, here with a decline that reaches the caller as 98.
TEST(Transaction, HostFailuresReachTheTerminalAsMinusOne) {
    Counter k("COMPOS");
    banksim::Host silent;
    silent.add({banksim::Reply::never, {}, {}, 0});
    k.term.add(possim::link_ok());
    k.term.add(possim::datasend(2, {0x00, 0x00}, "127.0.0.1", banksim::Host::refused_port(), 1));
    k.term.add(possim::datasend(17, {0x00, 0x00}, "127.0.0.1", silent.port(), 1));
    k.term.add(possim::declined(17, "98", "主机无应答"));
    Response resp;
    ASSERT_EQ(k.run(request(SALE), resp).result, 0);
    auto reqs = k.term.requests();
    ASSERT_EQ(reqs.size(), 4u);
    for (int i : {2, 3}) {
        EXPECT_EQ(reqs[i].str(0x14), "-1") << i;
        // After a failure the host data field is left out altogether, not sent empty.
        EXPECT_EQ(reqs[i].find(0x15), nullptr) << i;
    }
    EXPECT_EQ(resp.rej_code, "98");
}

TEST(Transaction, HostThatClosesIsAFailureAtOnceUnderAHeldTimeOut) {
    // The terminal asks for a wait of 2e9 s; the host takes the block and closes.
    Counter k("COMPOS");
    banksim::Host host;
    host.add({banksim::Reply::close_early, {}, {}, 0});
    k.term.add(possim::link_ok());
    k.term.add(possim::datasend(2, {0x00, 0x01, 'Q'}, "127.0.0.1", host.port(), 2'000'000'000));
    k.term.add(possim::declined(17, "98", "主机无应答"));
    Response resp;
    ASSERT_EQ(k.run(request(SALE), resp).result, 0);
    auto reqs = k.term.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[2].str(0x14), "-1") << "the host failure, as the terminal hears it";
    EXPECT_EQ(resp.rej_code, "98");
    // The host window counts down from the settings' ceiling, and the close ended it at once.
    auto from = std::find(k.ui.countdowns.begin(), k.ui.countdowns.end(), kMaxTimeoutSeconds + 1);
    // A countdown starts one above its time-out, so finding this value shows that the 2e9 seconds
    // were cut down to kMaxTimeoutSeconds before the wait began.
    ASSERT_NE(from, k.ui.countdowns.end());
    // The distance also covers the later exchange that reports the -1. Fewer than a hundred ticks
    // of 30 ms is under three seconds.
    EXPECT_LT(std::distance(from, k.ui.countdowns.end()), 100);
}

// A receipt needs a SOFTPOS terminal in upper or lower case, the code 00, an answer type that has
// a receipt (2, 3 and 14 do, 16 does not) and a paper count of 1 or 2. Failing one condition is
// enough to print nothing.
TEST(Transaction, ReceiptDecisions) {
    struct Case { const char* postype; const char* rej; int answer_type; int req_type; int papers; bool printed; bool reprint_mark; };
    const Case cases[] = {
        {"SOFTPOS", "00", 2, 2, 1, true, false},   {"softpos", "00", 3, 3, 2, true, false},
        {"SOFTPOS", "00", 2, 16, 1, true, true},   {"SOFTPOS", "00", 14, 14, 1, true, false},
        {"SOFTPOS", "05", 2, 2, 1, false, false},  {"COMPOS", "00", 2, 2, 1, false, false},
        {"SOFTPOS", "00", 16, 16, 1, false, false}, {"SOFTPOS", "00", 2, 2, 3, false, false},
    };
    for (const Case& c : cases) {
        Counter k(c.postype, c.papers);
        // Left over from an earlier sale. It has to disappear even in the cases that print
        // nothing, or the old receipt could be taken for the new one.
        qv::write_file_atomic(k.print(), "old receipt\r\n");
        k.term.add(possim::link_ok());
        // The answer's type may differ from the request's. In the third case a request of type 16
        // is answered with type 2, and that receipt carries the DUPLICATED mark.
        k.term.add(possim::reply(c.req_type, possim::answer(static_cast<uint8_t>(c.answer_type),
                                                            {possim::text(0x14, c.rej), possim::text(0x02, "000000001234")})));
        Response resp;
        ASSERT_EQ(k.run(request(c.req_type), resp).result, 0);
        auto text = qv::read_file(k.print());
        EXPECT_EQ(text.has_value(), c.printed) << c.postype << c.rej << c.answer_type;
        if (text) {
            EXPECT_EQ(text->find("old receipt"), std::string::npos) << "Print.txt starts afresh";
            EXPECT_EQ(text->find("DUPLICATED") != std::string::npos, c.reprint_mark);
        }
    }
}

// Once the terminal has approved, the money is taken, so a receipt that cannot be written must not
// turn the call into a failure. The trouble is reported through receipt_failed and one message box
// instead.
TEST(Transaction, ReceiptFailureKeepsTheApproval) {
    Counter k;
    // A directory under the receipt's name makes writing the file impossible.
    std::filesystem::create_directory(k.print());
    k.term.add(possim::link_ok());
    k.term.add(possim::sale_approved(2));
    Boxes boxes;
    qv::ui::set_message_backend(&boxes);
    Response resp;
    Outcome o = k.run(request(SALE), resp);
    // The backend points at a local object, so it is withdrawn before boxes goes out of scope and
    // later tests cannot reach it.
    qv::ui::set_message_backend(nullptr);
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.receipt_failed);
    EXPECT_EQ(resp.rej_code, "00");
    EXPECT_EQ(boxes.texts.size(), 1u);
}

// Setup reports success although the fake user cancels the form. It also leaves Print.txt as it
// was, while a payment call would start that file afresh.
TEST(Transaction, SetupShowsTheFormAndTouchesNothing) {
    Counter k;
    qv::write_file_atomic(k.print(), "keep");
    Response resp;
    Outcome o = k.run(request(SETUP), resp);
    EXPECT_EQ(o.result, 0);
    EXPECT_TRUE(o.rejcode_only);
    EXPECT_EQ(k.ui.forms, 1);
    EXPECT_EQ(resp.rej_code, "00");
    EXPECT_EQ(qv::read_file(k.print()).value_or(""), "keep");
    EXPECT_TRUE(k.term.requests().empty());
}

// The terminal stays silent, yet the call succeeds with 00, because this type does not depend on
// an answer. The time-out of 10 from Config.ini is replaced by 0 in the thread's settings, and the
// countdown starts at 0 + 1.
TEST(Transaction, OutOfControlSkipsTheLinkTestAndWaitsNoTime) {
    Counter k("COMPOS");
    k.term.add(possim::silence(33));
    Response resp;
    Settings after;
    Outcome o = k.run(request(OUTOFCONTROL), resp, &after);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(resp.rej_code, "00");
    EXPECT_EQ(k.types(), std::vector<int>{33});
    EXPECT_EQ(after.timeout, 0);
    EXPECT_EQ(k.ui.countdowns.front(), 1) << "a time-out of 0 seconds";
}

TEST(Transaction, ConcurrentCallGetsBusyAndSendsNothing) {
    Counter k("COMPOS");
    // Ticks of a second: the first call's link test waits up to six for its answer, which
    // the terminal holds back until the second call has been turned away.
    k.timing = Timing{1000, 2};
    std::promise<void> second_done;
    std::shared_future<void> turned_away = second_done.get_future().share();
    // The reply to the link test is built when the request arrives and is held until the promise
    // is fulfilled, which keeps the first call in possession of the port. The wait is bounded so
    // that a failing test cannot hang the terminal.
    k.term.add({7, [turned_away](const possim::Request&) {
                    turned_away.wait_for(std::chrono::seconds(20));
                    return std::vector<possim::Chunk>{{possim::answer(7, {possim::text(0x14, "00")}), 0}};
                }});
    k.term.add(possim::sale_approved(2));
    Response first, second;
    Outcome a, b;
    std::thread t([&] { a = k.run(request(SALE), first); });
    // The second call may start only after the first has sent something, which proves that the
    // first holds the port. Otherwise either of them could win.
    const bool first_sent = k.term.wait_requests(1, 5000);
    // EXPECT and not ASSERT: returning here would destroy a thread that has not been joined, and
    // that terminates the whole program.
    EXPECT_TRUE(first_sent);
    if (first_sent) {
        // Written after the first call began, so it stands for that call's receipt. The second
        // call must find the port taken before it clears the file.
        qv::write_file_atomic(k.print(), "the first call's");
        b = k.run(request(SALE), second);
        EXPECT_EQ(qv::read_file(k.print()).value_or(""), "the first call's") << "left to its owner";
    }
    // Comes before the join, since the first call is still waiting for the reply that this
    // releases.
    second_done.set_value();
    t.join();
    EXPECT_EQ(b.result, -107);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(k.types(), (std::vector<int>{7, 2}));
}

// Opening the port from the test shows that the driver has let go of it, both after an approval
// and after a time-out (-105). A port kept after a failure would turn away the next sale.
TEST(Transaction, PortIsReleasedAfterSuccessAndFailure) {
    for (bool answer : {true, false}) {
        Counter k("COMPOS");
        k.term.add(possim::link_ok());
        if (answer) k.term.add(possim::sale_approved(2));
        else k.term.add(possim::silence(2));
        Response resp;
        EXPECT_EQ(k.run(request(SALE), resp).result, answer ? 0 : -105);
        qv::serial::Port p;
        EXPECT_EQ(p.open(k.term.slave_path()), qv::serial::OpenError::none);
    }
}

// COM0 has the form of a port name but cannot be opened (-106), while COMX and an empty name are
// not port names (-108). The old receipt is gone in all three cases; a port in use (-107) leaves
// it in place.
TEST(Transaction, PortFailuresEndTheCallAtTheLinkTest) {
    for (auto [comport, code] : {std::pair{"COM0", -106}, std::pair{"COMX", -108}, std::pair{"", -108}}) {
        Counter k;
        // Replaces the Config.ini that Counter has just written. POSTYPE and PAPERS are missing
        // here, and that does not stop the settings from being read.
        qv::write_file_atomic(k.dir.file("Config.ini"), std::string("APPNAME:A\r\nCOMPORT:") + comport + "\r\n");
        qv::write_file_atomic(k.print(), "old");
        Response resp;
        Outcome o = k.run(request(SALE), resp);
        EXPECT_EQ(o.result, code) << comport;
        EXPECT_FALSE(o.filled);
        EXPECT_FALSE(qv::file_exists(k.print())) << "a call that got past the settings starts Print.txt afresh";
    }
}

namespace {

// A view that plays a user at the settings form: edits, then presses a key.
struct FormUser : postest::FakeUi {
    std::vector<std::pair<SettingsForm::Field, std::string>> edits;
    SettingsForm::Key key = SettingsForm::KEY_F10;
    std::string seen_timeout, seen_appname;
    void run_settings(SettingsForm& f) override {
        seen_timeout = f.field(SettingsForm::TIMEOUT_FIELD);
        seen_appname = f.field(SettingsForm::APPNAME_FIELD);
        for (auto& [field, value] : edits) f.field(field) = value;
        f.press(key);
        // Holds for both keys used here: F10 closes the form after saving, F11 closes it without
        // saving.
        EXPECT_TRUE(f.closed());
    }
};

}  // namespace

// Saving changes the file but not the settings already read, so a running object goes on with OLD
// and 60 while one created later gets NEW.
TEST(Transaction, SetupFormSavesForLaterObjectsOnly) {
    for (auto key : {SettingsForm::KEY_F10, SettingsForm::KEY_F11}) {
        postest::TempDir dir;
        const std::string cfg = dir.file("Config.ini");
        const std::string rest = "[Parameter]\r\nEnableRecord=1\r\n";
        // The settings reader accepts the odd spelling "timeout : 60" and yields 60, but the form
        // looks for exact keys and shows an empty field. Saving writes the five known keys in a
        // fixed order, leaves unset ones empty, drops the odd line and keeps the [Parameter]
        // section.
        qv::write_file_atomic(cfg, "timeout : 60\r\nAPPNAME:OLD\r\nCOMPORT:COM3\r\n" + rest);
        FormUser user;
        user.key = key;
        user.edits = {{SettingsForm::APPNAME_FIELD, "NEW"}, {SettingsForm::TIMEOUT_FIELD, "45"}};
        Boxes boxes;
        qv::ui::set_message_backend(&boxes);
        Settings during;
        std::thread t([&] {
            Settings& s = thread_settings();
            // A failed ASSERT inside the lambda leaves only the lambda. The test itself goes on to
            // the join and the checks below.
            ASSERT_EQ(read_parameters(cfg, s), 0);
            Response resp;
            Outcome o = mc_tran(s, request(SETUP), resp, DriverEnv{dir.path, &user, Timing{30, 2}, "TENDERLINK_COM"});
            EXPECT_EQ(o.result, 0);
            EXPECT_EQ(resp.rej_code, "00");
            // Taken after the form has closed, so it would show any change the save made to the
            // live settings.
            during = s;
        });
        t.join();
        qv::ui::set_message_backend(nullptr);
        EXPECT_EQ(user.seen_timeout, "") << "the form reads its keys exactly";
        EXPECT_EQ(user.seen_appname, "OLD");
        EXPECT_EQ(during.appname, "OLD") << "the running object keeps what it read";
        EXPECT_EQ(during.timeout, 60);
        if (key == SettingsForm::KEY_F10) {
            EXPECT_EQ(qv::read_file(cfg).value_or(""),
                      "APPNAME:NEW\r\nTIMEOUT:45\r\nCOMPORT:COM3\r\nPOSTYPE:\r\nPAPERS:\r\n" + rest);
            EXPECT_EQ(boxes.texts, std::vector<std::string>{"参数更新成功！"});
            Settings later;
            ASSERT_EQ(read_parameters(cfg, later), 0);
            EXPECT_EQ(later.appname, "NEW");
        } else {
            EXPECT_EQ(qv::read_file(cfg).value_or(""), "timeout : 60\r\nAPPNAME:OLD\r\nCOMPORT:COM3\r\n" + rest);
            EXPECT_TRUE(boxes.texts.empty());
        }
    }
}
