#pragma once
// A small web server on 127.0.0.1 for tests: fixed pages by path, and pages that never finish
// (their answer starts and then stalls until the server stops). Each connection has a thread of
// its own and gets one answer; a connection that asks for nothing is closed unrecorded.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

class HttpServer {
public:
    struct Page {
        int status = 200;
        std::string type = "text/html; charset=utf-8";
        std::string body;
        bool stall = false;  // send the head and part of the body, then nothing more
    };

    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void add(const std::string& path, Page page);
    int port() const { return port_; }
    std::string url(const std::string& path) const;
    // The paths asked for so far, in order.
    std::vector<std::string> requests() const;

private:
    void run();
    void answer(int fd);

    int listen_fd_ = -1, wake_fd_ = -1, port_ = 0;
    mutable std::mutex m_;
    std::map<std::string, Page> pages_;
    std::vector<std::string> requests_;
    std::vector<int> stalled_;
    std::vector<std::thread> connections_;  // the accepting thread's only
    std::thread thread_;
};

// A loopback port that nothing listens on (bound once, then closed).
int closed_port();

}  // namespace qvtest
