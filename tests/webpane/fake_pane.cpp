// A pane that records what the plug-in asks of it, for tests: one line per call, read back
// through the functions below (exported by the test module only).
#include <mutex>
#include <string>
#include <vector>

#include "pane.hpp"

namespace {

std::mutex g_m;
std::vector<std::string> g_log;
int g_next = 0;

void note(const std::string& line) {
    std::lock_guard<std::mutex> lk(g_m);
    g_log.push_back(line);
}

class FakePane : public webpane::BrowserPane {
public:
    FakePane() : id_(++g_next) { note(tag() + "create"); }
    ~FakePane() override { note(tag() + "destroy"); }
    void SetParentWindow(uintptr_t window) override { note(tag() + "parent " + std::to_string(window)); }
    void SetSize(uint32_t w, uint32_t h) override {
        note(tag() + "size " + std::to_string(w) + "x" + std::to_string(h));
    }
    void Navigate(const std::string& url) override {
        note(tag() + "navigate " + url);
        url_ = url;
    }
    std::string LocationURL() override { return url_; }

private:
    std::string tag() const { return "pane" + std::to_string(id_) + " "; }
    int id_;
    std::string url_;
};

}  // namespace

namespace webpane {
std::unique_ptr<BrowserPane> CreatePane() { return std::make_unique<FakePane>(); }
}  // namespace webpane

extern "C" __attribute__((visibility("default"))) int webpane_fake_lines() {
    std::lock_guard<std::mutex> lk(g_m);
    return static_cast<int>(g_log.size());
}

extern "C" __attribute__((visibility("default"))) const char* webpane_fake_line(int i) {
    std::lock_guard<std::mutex> lk(g_m);
    return i >= 0 && i < static_cast<int>(g_log.size()) ? g_log[static_cast<size_t>(i)].c_str() : nullptr;
}
