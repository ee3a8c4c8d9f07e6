/*
 * Serves canned pages over HTTP on a loopback port that the kernel picks. One thread polls the
 * listening socket and hands each accepted connection to a thread of its own, which reads the
 * request head, records the path, looks the page up and replies. The page table, the request log
 * and the stalled sockets are shared under one mutex. Shutdown rests on an eventfd that the
 * threads poll next to their sockets, so the destructor signals first, then joins, then closes.
 */
#include "qvtest/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace qvtest {

namespace {

int loopback_socket(int* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays 0 from the zeroed struct, so the kernel assigns a free one at bind;
    // getsockname then reads it back into the same struct.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

void send_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a peer that
        // has hung up into an error return instead of a SIGPIPE, and the rest of the reply is
        // dropped.
        ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

// Binds a port without ever listening on it, then releases it, so the number is one the kernel
// just found free. Returns 0 if no socket could be bound.
int closed_port() {
    int port = 0;
    int fd = loopback_socket(&port);
    if (fd >= 0) ::close(fd);
    return port;
}

HttpServer::HttpServer() {
    listen_fd_ = loopback_socket(&port_);
    if (listen_fd_ < 0 || ::listen(listen_fd_, 16) != 0) return;
    // Must exist before the thread starts, since run() and answer() poll it.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

HttpServer::~HttpServer() {
    if (wake_fd_ >= 0) {
        uint64_t one = 1;
        // The counter is never read back, so the eventfd stays readable and this single write
        // wakes every polling thread.
        [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
    }
    // The accepting thread goes first because it alone appends to connections_. Once the
    // connection threads are joined too, stalled_ can be walked without the lock.
    if (thread_.joinable()) thread_.join();
    for (auto& t : connections_) t.join();
    for (int fd : stalled_) ::close(fd);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void HttpServer::add(const std::string& path, Page page) {
    std::lock_guard<std::mutex> lk(m_);
    pages_[path] = std::move(page);
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpServer::requests() const {
    std::lock_guard<std::mutex> lk(m_);
    return requests_;
}

void HttpServer::run() {
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[1].revents) return;
        if (p[0].revents & POLLIN) {
            // A connection of its own thread: a browser's spare connection that never asks for
            // anything must not hold up the one that does.
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) connections_.emplace_back([this, fd] { answer(fd); });
        }
    }
}

void HttpServer::answer(int fd) {
    // The request head, read with a bound so that a silent client cannot hold the server.
    std::string head;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        // Waits in slices of at most 200 ms so the deadline is checked again even when the client
        // sends nothing.
        if (std::chrono::steady_clock::now() >= until || ::poll(p, 2, 200) < 0 || p[1].revents) break;
        if (!(p[0].revents & (POLLIN | POLLHUP))) continue;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
    }
    const size_t sp = head.find(' ');
    if (sp == std::string::npos || head.find("\r\n\r\n") == std::string::npos) {
        ::close(fd);  // nothing was asked
        return;
    }
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so this takes 6 - 3 - 1 = 2 characters from
    // index 4: "/a". A query string stays part of the path and so of the lookup key.
    const std::string path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    Page page{404, "text/plain", "not found", false};
    {
        std::lock_guard<std::mutex> lk(m_);
        // Logged before the lookup, so paths that end in a 404 show up in requests() as well.
        requests_.push_back(path);
        auto it = pages_.find(path);
        if (it != pages_.end()) page = it->second;
    }
    std::string out = "HTTP/1.1 " + std::to_string(page.status) + " " + reason(page.status) +
                      "\r\nContent-Type: " + page.type + "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (page.stall) {
        // Promises more than it sends: the page never finishes loading.
        out += "Content-Length: " + std::to_string(page.body.size() + 100000) + "\r\n\r\n" + page.body;
        send_all(fd, out);
        std::lock_guard<std::mutex> lk(m_);
        // The socket stays open until the destructor closes it; closing it here would end the load
        // early.
        stalled_.push_back(fd);
        return;
    }
    out += "Content-Length: " + std::to_string(page.body.size()) + "\r\n\r\n" + page.body;
    send_all(fd, out);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

}  // namespace qvtest
