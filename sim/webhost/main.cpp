// webhost --port-file F [--tls]: the platform's web server on 127.0.0.1, for the pane's tests
// and the demo. Writes its port to F once it listens, prints "GET PATH" for every request it
// answers, and ends when its standard input closes. With --tls it speaks HTTPS with a
// certificate it makes for itself, which no browser trusts, and prints "REFUSED" for every
// client that breaks off the handshake.
//
//   /redirect/REST  302 to /REST
//   /dialogs/REST   a page that raises alert, confirm and prompt, then goes to /REST
//   /receipt/REST   a receipt laid out for a receipt printer: a body 200 pixels wide, the shop's
//                   dark header band (what a card shows) and the sale's lines, numbered REST
//   anything else   a small page titled with its path
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_out;

SSL_CTX* make_tls() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) return nullptr;
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx && (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)) {
        SSL_CTX_free(ctx);
        ctx = nullptr;
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return ctx;
}

std::string page(const std::string& path) {
    if (path.rfind("/redirect/", 0) == 0)
        return "HTTP/1.0 302 Found\r\nLocation: /" + path.substr(10) + "\r\nContent-Length: 0\r\n\r\n";
    std::string body;
    if (path.rfind("/dialogs/", 0) == 0)
        body = "<html><body><script>alert('a'); confirm('b'); prompt('c'); location.replace('/" +
               path.substr(9) + "');</script></body></html>";
    else if (path.rfind("/receipt/", 0) == 0)
        body = "<!DOCTYPE html><html><head><meta charset=utf-8><title>小票</title><style>"
               "body{width:200px;font:13px sans-serif}#band{background:#000;color:#fff;padding:6px;height:60px}"
               "p{margin:4px 0}</style></head><body><div id=band><b>会员卡消费</b><br>No. " +
               path.substr(9) + "</div><p>会员: 张三</p><p>商品: 洗车 x1</p><p>金额: 30.00</p><p>余额: 170.00</p>"
               "<p>谢谢惠顾</p></body></html>";
    else
        body = "<html><head><title>" + path + "</title></head><body><h1>" + path + "</h1></body></html>";
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void serve(int fd, SSL_CTX* tls) {
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL* ssl = nullptr;
    if (tls) {
        ssl = SSL_new(tls);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {  // the client refused the certificate
            {
                std::lock_guard<std::mutex> lk(g_out);
                std::printf("REFUSED\n");
                std::fflush(stdout);
            }
            SSL_free(ssl);
            ::close(fd);
            return;
        }
    }
    std::string req;
    char b[2048];
    while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
        int n = ssl ? SSL_read(ssl, b, sizeof b) : static_cast<int>(::read(fd, b, sizeof b));
        if (n <= 0) break;
        req.append(b, static_cast<size_t>(n));
    }
    if (req.rfind("GET ", 0) == 0 && req.find("\r\n\r\n") != std::string::npos) {
        std::string path = req.substr(4, req.find(' ', 4) - 4);
        std::string answer = page(path);
        if (ssl)
            SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        else
            (void)!::write(fd, answer.data(), answer.size());
        std::lock_guard<std::mutex> lk(g_out);
        std::printf("GET %s\n", path.c_str());
        std::fflush(stdout);
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::string port_file;
    bool tls = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port-file" && i + 1 < argc)
            port_file = argv[++i];
        else if (a == "--tls")
            tls = true;
    }
    if (port_file.empty()) {
        std::fprintf(stderr, "usage: webhost --port-file F [--tls]\n");
        return 2;
    }
    SSL_CTX* ctx = tls ? make_tls() : nullptr;
    if (tls && !ctx) {
        std::fprintf(stderr, "webhost: no certificate\n");
        return 1;
    }
    int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (ls < 0 || ::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ls, 16) != 0 ||
        ::getsockname(ls, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("webhost");
        return 1;
    }
    {
        std::ofstream(port_file + ".part") << ntohs(addr.sin_port) << "\n";
        std::rename((port_file + ".part").c_str(), port_file.c_str());
    }
    std::vector<std::thread> conns;
    for (;;) {
        pollfd p[2] = {{ls, POLLIN, 0}, {0, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) break;
        if (p[1].revents) {
            char c;
            if (::read(0, &c, 1) <= 0) break;
        }
        if (p[0].revents & POLLIN) {
            int fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) conns.emplace_back(serve, fd, ctx);
        }
    }
    ::close(ls);
    for (auto& t : conns) t.join();
    if (ctx) SSL_CTX_free(ctx);
    return 0;
}
