#pragma once
// QR scanning from the camera: the capture graph (the video device, its command and grab
// threads, the preview in the plug-in window) and the decoder (glyphimage.so and glyphread.so
// loaded from the plug-in's folder), which the decoding service holds while a scan is on.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "glyphread.h"
#include "plugin/frame_luma.hpp"
#include "qv/dynlib.hpp"
#include "qv/event.hpp"
#include "qv/video.hpp"

namespace qelvanto {

inline constexpr uint32_t kScanWidth = 320, kScanHeight = 240;
inline constexpr size_t kScanFrameBytes = kScanWidth * kScanHeight * 2;  // YUY2
inline constexpr size_t kScanPixels = kScanWidth * kScanHeight;
inline constexpr size_t kDecodedTextMax = 19;  // bytes of the page's text field
inline constexpr size_t kVideoDeviceMax = 49;  // characters of the VideoDevice setting
inline constexpr int kScanPauseMs = 50;

// Entry i = blue i, green i, red i, reserved 0.
void grey_palette(GlyphPaletteEntry palette[256]);
// The device scanning uses: the first whose name is exactly `wanted`, else the first; -1 when
// there is none.
int choose_device(const std::vector<qv::video::DeviceInfo>& devices, const std::string& wanted);

// Draws into the plug-in window: the start-up text and then the live picture.
class PreviewSurface {
public:
    virtual ~PreviewSurface() = default;
    virtual void show_text(const std::string& utf8) = 0;
    // The picture fills the window (the frame's luma, grey).
    virtual void show_frame(const uint8_t* yuy2, uint32_t width, uint32_t height) = 0;
};
// The X11 surface on the window of $DISPLAY; null when there is no window or display.
std::unique_ptr<PreviewSurface> make_x11_surface(uintptr_t window);

class QrDecoder {
public:
    QrDecoder() = default;
    ~QrDecoder() { unload(); }
    QrDecoder(const QrDecoder&) = delete;
    QrDecoder& operator=(const QrDecoder&) = delete;

    // Loads both libraries from the folder (ends in '/'), binds the six entry points and
    // makes the 320 x 240 grey image. False with nothing left loaded or allocated.
    bool load(const std::string& folder, std::string* error = nullptr);
    // One frame of kScanFrameBytes: the first symbol's text, cut to kDecodedTextMax bytes at
    // a whole UTF-8 character; nothing when no symbol was found.
    std::optional<std::string> decode(const uint8_t* frame);
    // Releases the results and the image (the scan's end, once nothing decodes any more).
    void release();
    // Frees the libraries (after release(); runs it when it has not run).
    void unload();
    bool loaded() const { return read_ != nullptr; }

private:
    qv::DynLib image_lib_, read_lib_;
    void (*init_image_)(GlyphImage*) = nullptr;
    int (*create_image_)(GlyphImage*, int, int) = nullptr;
    void (*free_image_)(GlyphImage*) = nullptr;
    GlyphResult* (*init_)(GlyphResult*) = nullptr;
    int32_t (*read_)(const GlyphImage*, GlyphRect*, GlyphResult*) = nullptr;
    void (*free_)(GlyphResult*) = nullptr;
    GlyphImage image_{};
    GlyphResult result_{};
    GlyphRect rect_{};
    bool image_made_ = false;
};

// The frame callback: the owner given at init, the frame and its size.
using FrameCallback = void (*)(void* owner, const uint8_t* frame, size_t size);

class CaptureGraph {
public:
    // The video devices scanning chooses from (tests stand their own in).
    explicit CaptureGraph(std::shared_ptr<qv::video::Backend> backend);
    ~CaptureGraph() { stop(); }
    CaptureGraph(const CaptureGraph&) = delete;
    CaptureGraph& operator=(const CaptureGraph&) = delete;

    // Starts the command and grab threads; the window (0: none) gets the preview.
    bool init(uintptr_t window, void* owner);
    // Builds the graph on the command thread (device chosen by name, 320 x 240 YUY2 set),
    // then connects the preview. False when no device or no such format.
    bool start(const std::string& video_device, std::string* error = nullptr);
    // Runs the graph: the device streams, the preview shows it, the grab thread may take.
    bool run();
    // Installs the callback and lets the grab thread take frames.
    void resume(FrameCallback callback);
    // Removes the callback, then stops the grab thread taking frames (it waits).
    void pause();
    // Stops and joins every thread, closes the device and the preview. Safe to repeat.
    void stop();
    // The device went away while running: nothing more will come.
    bool gone() const { return gone_.load(); }

private:
    void command_main();
    void grab_main();
    void stream_main();
    int build_graph();
    void wake_grab_thread();

    std::shared_ptr<qv::video::Backend> backend_;
    uintptr_t window_ = 0;
    void* owner_ = nullptr;
    qv::Event command_event_{false}, done_event_{false}, grab_event_{true};
    std::atomic<int> command_{0};
    std::atomic<bool> running_{false}, streaming_{false}, gone_{false};
    std::atomic<FrameCallback> callback_{nullptr};
    std::mutex pause_m_;  // orders pause, resume and stop on the grab event
    int command_result_ = 0;   // written by the command thread before done_event_
    std::string video_device_;  // read by the command thread after command_event_
    std::unique_ptr<qv::video::Device> device_;
    std::unique_ptr<PreviewSurface> surface_;
    std::thread command_thread_, grab_thread_, stream_thread_;
    // The sample grabber: the newest frame the graph delivered.
    std::mutex sample_m_;
    std::vector<uint8_t> sample_;
};

}  // namespace qelvanto
