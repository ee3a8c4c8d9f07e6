#include "poslib/driver.hpp"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "poslib/ansi.hpp"
#include "poslib/comdata.hpp"
#include "poslib/exchange.hpp"
#include "poslib/host.hpp"
#include "poslib/receipts.hpp"
#include "qv/fs.hpp"
#include "qv/msgbox.hpp"
#include "qv/text.hpp"

namespace pos {

std::optional<std::string> amount_field(Currency amount) {
    if (amount < 0) return std::nullopt;
    long long cents = amount / 100 + (amount % 100 >= 50 ? 1 : 0);
    if (cents > 999'999'999'999LL) return std::nullopt;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%012lld", cents);
    return std::string(buf);
}

bool check_trans_type(std::int32_t t) {
    return (t >= 1 && t <= 16) || (t >= 18 && t <= 20) || (t >= 22 && t <= 25) || t == OUTOFCONTROL;
}

std::int32_t map_back_trans_type(std::int32_t t) {
    bool keep = (t >= 1 && t <= 15) || t == 18 || t == 20 || (t >= 23 && t <= 25) || t == OUTOFCONTROL;
    return keep ? t : -1;
}

static long num(const std::string& s) {
    double v = leading_number(trim_spaces(s));
    if (v > 2e9 || v < -2e9) return 0;
    return static_cast<long>(round_half_away(v));
}

Outcome mc_tran(Settings& s, const Request& req, Response& resp, const DriverEnv& env) {
    Outcome out;
    PosUi& ui = env.ui ? *env.ui : headless_ui();
    s.centre_left = req.left;
    s.centre_top = req.top;
    const float cx = s.centre_left, cy = s.centre_top;

    if (req.trans_type == SETUP) {
        SettingsForm form(qv::path_join(env.app_dir, "Config.ini"));
        form.get_parameter();
        form.centre_x = cx;
        form.centre_y = cy;
        ui.run_settings(form);
        resp.rej_code = "00";
        out.rejcode_only = true;
        return out;
    }
    // A negative amount or one of more than twelve digits of cents cannot be sent as it is.
    auto amount = amount_field(req.amount);
    if (!amount) {
        out.result = E_TRANS_TYPE;
        return out;
    }

    // Take the terminal for the whole call before touching anything: a busy terminal
    // belongs to another transaction, whose Print.txt must stay. Other port failures come
    // from the link test, as they always did.
    TerminalPort port(s.comport, env.port_env);
    const int code = req.trans_type;
    if (port.open() == E_PORT_BUSY && code != OUTOFCONTROL) {
        out.result = E_PORT_BUSY;
        return out;
    }
    const std::string print = qv::path_join(env.app_dir, "Print.txt");
    ::unlink(print.c_str());

    ComData d;
    if (code != OUTOFCONTROL) {
        d.app_name = "MANAGER";
        if (int r = communication_with_com(d, kLinkTestType, 5, "正在测试串口通讯......", port, cx, cy, ui, env.timing);
            r != OK) {
            out.result = r;
            return out;
        }
        d.initialize();
    }
    if (!check_trans_type(code)) {
        out.result = E_TRANS_TYPE;
        return out;
    }
    d.app_name = s.appname;
    d.trans_amount = *amount;
    d.store_number = req.store_number;
    d.pos_number = req.pos_number;
    d.trans_check = req.trans_check;
    d.old_trace_number = req.old_trace_number;
    d.operator_number = req.operator_number;
    if (code == OUTOFCONTROL) s.timeout = 0;

    int r = communication_with_com(d, static_cast<std::uint8_t>(code), s.timeout, "      POS正在处理，请稍候......",
                                   port, cx, cy, ui, env.timing);
    while (r == OK && num(d.trans_type) == DATASEND) {
        Bytes answer;
        // The terminal's time-out is held to the longest one the settings allow.
        const long host_timeout = std::min<long>(num(d.time_out), kMaxTimeoutSeconds);
        int h = send_to_host(d.content_to ? *d.content_to : Bytes{}, answer, d.ip_address, num(d.port_number),
                             host_timeout, "正在转发数据至主机，请稍候......", cx, cy, ui, env.timing);
        d.app_name = s.appname;
        d.rej_code = h == OK ? "00" : std::to_string(h);
        if (h == OK) d.content_to = std::move(answer);
        else d.content_to.reset();
        const char* msg = "      正在转发数据至POS......";
        r = communication_with_com(d, DATASEND, s.timeout, msg, port, cx, cy, ui, env.timing);
        if (r == E_BUILD && d.content_to) {
            // The host's answer does not fit in a frame: the terminal hears of a host failure.
            d.content_to.reset();
            d.rej_code = std::to_string(E_HOST_ERROR);
            r = communication_with_com(d, DATASEND, s.timeout, msg, port, cx, cy, ui, env.timing);
        }
    }
    port.close();

    if (code == OUTOFCONTROL) {
        d.rej_code = "00";
        r = OK;
    }
    if (r != OK) {
        out.result = r;
        return out;
    }
    d.copy_to_response(resp);
    resp.trans_type = map_back_trans_type(resp.trans_type);
    resp.memo = req.memo;
    out.filled = true;

    if (qv::iequals(s.postype, "SOFTPOS") && qv::iequals(resp.rej_code, "00")) {
        int e = OK;
        if (resp.trans_type == SALE || resp.trans_type == VOID || resp.trans_type == REFUND)
            e = print_sale_receipts(print, resp, s.papers, req.trans_type == REPRINT, s.appname);
        if (e == OK && resp.trans_type == SETTLE) e = print_settle_receipt(print, resp);
        if (e != OK) {
            // The card has been charged: the call stays approved, and the cashier is told that
            // only the receipt is missing, so that nobody charges again.
            out.receipt_failed = true;
            qv::ui::message_box("交易已成功，但签购单未能写入 Print.txt，请勿重复交易。", "提示信息",
                                qv::ui::MB_OK | qv::ui::MB_ICONWARNING);
        }
    }
    return out;
}

}  // namespace pos
