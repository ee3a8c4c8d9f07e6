#include "devicesim/device_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <mutex>

#include "qv/clock.hpp"
#include "qv/fs.hpp"
#include "qv/text.hpp"

namespace devsim {

std::string device_dir(const char* device) {
    static const std::string root = [] {
        const char* v = std::getenv("QV_DEVICE_SIM");
        return std::string(v ? v : "");
    }();
    if (root.empty()) return "";
    return qv::path_join(root, device);
}

std::optional<std::map<std::string, std::string>> read_keys(const std::string& path) {
    auto text = qv::read_file(path);
    if (!text) return std::nullopt;
    std::map<std::string, std::string> keys;
    size_t pos = 0;
    while (pos < text->size()) {
        size_t end = text->find('\n', pos);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        keys[std::string(qv::trim(line.substr(0, eq)))] = line.substr(eq + 1);
    }
    return keys;
}

std::optional<int> forced_result(const std::string& dir, std::string_view function) {
    auto keys = read_keys(qv::path_join(dir, "results"));
    if (!keys) return std::nullopt;
    auto it = keys->find(std::string(function));
    if (it == keys->end()) return std::nullopt;
    return std::atoi(it->second.c_str());
}

void log_call(const std::string& dir, std::string_view text) {
    static std::mutex m;  // one line at a time from every thread of the library
    std::string line = std::to_string(qv::tick_ms()) + " " + std::string(text) + "\n";
    std::lock_guard<std::mutex> lk(m);
    int fd = ::open(qv::path_join(dir, "calls.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t n = ::write(fd, line.data(), line.size());
    (void)n;
    ::close(fd);
}

int log_result(const std::string& dir, const std::string& call, int result) {
    if (!dir.empty()) log_call(dir, call + " = " + std::to_string(result));
    return result;
}

std::optional<std::string> from_hex(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    hex = qv::trim(hex);
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

}  // namespace devsim
