#pragma once
// The window a browser gives an embedded object: a real X window on $DISPLAY, mapped, that
// also plays a browser's XEmbed socket (a client window that a plug-in places inside it is
// sized to it and mapped when it asks to be). A thread of its own answers the X server.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace pagehost {

class XWindow {
public:
    // Opens the display and creates the window; null with the reason when that fails.
    static std::unique_ptr<XWindow> create(uint32_t width, uint32_t height, std::string* error = nullptr);
    ~XWindow();
    XWindow(const XWindow&) = delete;
    XWindow& operator=(const XWindow&) = delete;

    uintptr_t id() const { return id_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // Resizes the window (and an embedded client with it).
    void resize(uint32_t width, uint32_t height);

private:
    XWindow() = default;
    void run();

    void* display_ = nullptr;  // Display*, used by the thread only once it runs
    uintptr_t id_ = 0;
    std::atomic<uint32_t> width_{0}, height_{0};
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace pagehost
