#include "poslib/host.hpp"

#include <poll.h>

#include "poslib/modal_loop.hpp"
#include "qv/tcp.hpp"

namespace pos {

int send_to_host(const Bytes& data, Bytes& answer, const std::string& host, long port, long timeout_s,
                 const std::string& message, float cx, float cy, PosUi& ui, const Timing& timing) {
    ui.set_message(message.empty() ? "正在与主机通讯，请等待......" : message);
    const std::string connected_text = "正在向主机发送数据，等待主机返回数据";
    int result = -1;
    long ticks = 0;
    long countdown = timeout_s + 1;
    ui.set_countdown(static_cast<int>(countdown));

    qv::tcp::Client client;
    if (host.empty() || port < 1 || port > 65535 || !client.start(host, static_cast<int>(port))) {
        ui.show(cx, cy);
        ui.hide();
        return E_HOST_ERROR;
    }
    ModalLoop loop;
    Bytes received;
    ModalLoop::Id timer = loop.add_timer(timing.tick_ms, [&] {
        if (ticks > timeout_s) {
            result = E_HOST_TIMEOUT;
            loop.quit();
        }
        ++ticks;
        ui.set_countdown(static_cast<int>(--countdown));
    });
    auto fail = [&] {
        loop.stop_timer(timer);
        result = E_HOST_ERROR;
        client.close();
        loop.quit();
    };
    auto on_connected = [&] {
        if (!client.send_all(data.data(), data.size())) return fail();
        result = 3;
        ui.set_message(connected_text);
    };
    ModalLoop::Id w = 0;
    w = loop.watch(client.fd(), client.connecting() ? POLLOUT : POLLIN, [&](short rev) {
        if (client.connecting()) {
            if (!client.finish_connect()) return fail();
            loop.set_events(w, POLLIN);
            on_connected();
            return;
        }
        if (rev & POLLNVAL) return fail();
        long n = client.recv_some(received);
        if (n == -1) return fail();
        if (n == 0) {
            // The host closed without a whole answer: none can come any more.
            loop.unwatch(w);
            loop.stop_timer(timer);
            result = E_HOST_TIMEOUT;
            client.close();
            loop.quit();
            return;
        }
        // The length is read once two bytes are there, as an unsigned 16-bit number.
        if (received.size() >= 2) {
            std::size_t expected = static_cast<std::size_t>(received[0]) << 8 | received[1];
            if (received.size() - 2 >= expected) {
                answer.assign(received.begin(), received.begin() + static_cast<long>(expected + 2));
                result = 3;
                loop.quit();
            }
        }
    });
    if (!client.connecting()) {
        loop.set_events(w, POLLIN);
        on_connected();
    }
    ui.show(cx, cy);
    ui.set_topmost();
    if (!loop.quitting()) loop.run();
    ui.hide();
    client.close();
    return result == 3 ? OK : result;
}

}  // namespace pos
