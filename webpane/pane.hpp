#pragma once
// The web view that fills a pane: any engine that can open an address, tell its current one,
// live in a native window and take a size can serve.
#include <cstdint>
#include <memory>
#include <string>

namespace webpane {

class BrowserPane {
public:
    virtual ~BrowserPane() = default;
    // The native (X11) window the view lives in.
    virtual void SetParentWindow(uintptr_t window) = 0;
    virtual void SetSize(uint32_t width, uint32_t height) = 0;
    virtual void Navigate(const std::string& url) = 0;
    // The address shown now (after redirects), UTF-8.
    virtual std::string LocationURL() = 0;
};

// The engine of this build.
std::unique_ptr<BrowserPane> CreatePane();

}  // namespace webpane
