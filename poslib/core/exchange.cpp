#include "poslib/exchange.hpp"

#include "poslib/modal_loop.hpp"
#include "qv/clock.hpp"

namespace pos {

PosUi& headless_ui() {
    static PosUi ui;
    return ui;
}

TerminalPort::TerminalPort(std::string comport, std::string env_prefix)
    : comport_(std::move(comport)), env_prefix_(std::move(env_prefix)) {}

int TerminalPort::open() {
    if (port_.is_open()) return OK;
    if (comport_.empty()) return E_PORT_OTHER;
    char last = comport_.back();
    if (last < '0' || last > '9') return E_PORT_OTHER;
    int n = last - '0';
    if (n == 0) return E_PORT_NUMBER;
    switch (port_.open(qv::serial::device_for_port(n, env_prefix_.c_str()), 9600)) {
    case qv::serial::OpenError::none: return OK;
    case qv::serial::OpenError::no_device: return E_PORT_NUMBER;
    case qv::serial::OpenError::busy: return E_PORT_BUSY;
    default: return E_PORT_OTHER;
    }
}

int exchange_with_pos(TerminalPort& port, const Bytes& send, Bytes& back, int timeout_s,
                      const std::string& message, float cx, float cy, PosUi& ui, const Timing& timing) {
    ui.set_message(message.empty() ? "正在向POS发送数据，等待POS返回数据" : message);
    int result = -1;
    int ticks = 0;
    int countdown = timeout_s + 1;
    ui.set_countdown(countdown);

    if (int r = port.open(); r != OK) return r;
    qv::sleep_ms(timing.presend_ms);
    // Discarded right before the request goes out: whatever the terminal said before it (a
    // late answer to an earlier request) must not be read as the answer to this one.
    port.port().flush();
    if (!port.port().write_all(send.data(), send.size())) return E_PORT_OTHER;
    // A terminal may repeat its link-test answer; that is never the answer to another request.
    const bool link_test = frame_trans_type(send) == kLinkTestType;

    Bytes pending;          // bytes read from the port, not yet taken
    Bytes answer;           // header, then the whole frame
    bool header_known = false;
    std::size_t body_len = 0;
    ModalLoop loop;
    loop.add_timer(timing.tick_ms, [&] {
        if (ticks > timeout_s) {
            result = E_TIMEOUT;
            loop.quit();
        }
        ++ticks;
        ui.set_countdown(--countdown);
        port.port().read_available(pending);
        for (;;) {
            if (!header_known && pending.size() >= 3) {
                answer.assign(pending.begin(), pending.begin() + 3);
                pending.erase(pending.begin(), pending.begin() + 3);
                body_len = bcd_length_of(answer.data() + 1);
                header_known = true;
            }
            if (!header_known || pending.size() < body_len + 2) break;
            const auto end = pending.begin() + static_cast<long>(body_len + 2);
            answer.insert(answer.end(), pending.begin(), end);
            if (!link_test && frame_trans_type(answer) == kLinkTestType) {
                // Dropped; what follows it may be the answer.
                pending.erase(pending.begin(), end);
                answer.clear();
                header_known = false;
                continue;
            }
            pending.clear();  // anything beyond the frame is dropped
            result = 3;
            loop.quit();
            break;
        }
    });
    ui.show(cx, cy);
    loop.run();
    ui.hide();
    if (result == 3) {
        back = std::move(answer);
        return OK;
    }
    return result;
}

int communication_with_com(ComData& d, std::uint8_t tr_type, int timeout_s, const std::string& message,
                           TerminalPort& port, float cx, float cy, PosUi& ui, const Timing& timing) {
    if (int r = d.pack_send_data(tr_type); r != OK) return r;
    if (int r = exchange_with_pos(port, d.com_send, d.com_back, timeout_s, message, cx, cy, ui, timing); r != OK)
        return r;
    return d.get_back_data();
}

}  // namespace pos
