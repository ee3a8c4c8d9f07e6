// The capture graph of one scan. Its command thread builds the graph (the device chosen by
// name, 320 x 240 YUY2 set) and acknowledges the stop; while the graph runs, its stream
// thread takes the device's newest frames into the sample grabber and the preview; the grab
// thread hands the grabber's current frame to the frame callback every 50 ms while taking is
// allowed.
#include <cerrno>
#include <cstring>
#include <system_error>

#include "plugin/qr_scan.hpp"
#include "qv/clock.hpp"

namespace qelvanto {

namespace {
constexpr int kBuildCommand = 1, kStopCommand = 6;
constexpr auto kStreamWait = std::chrono::milliseconds(200);  // how soon the stream thread sees a stop
}  // namespace

CaptureGraph::CaptureGraph(std::shared_ptr<qv::video::Backend> backend) : backend_(std::move(backend)) {}

bool CaptureGraph::init(uintptr_t window, void* owner) {
    window_ = window;
    owner_ = owner;
    try {
        command_thread_ = std::thread([this] { command_main(); });
        grab_thread_ = std::thread([this] { grab_main(); });
    } catch (const std::system_error&) {
        stop();
        return false;
    }
    return true;
}

bool CaptureGraph::start(const std::string& video_device, std::string* error) {
    if (!command_thread_.joinable()) return false;
    video_device_ = video_device;
    command_.store(kBuildCommand);
    command_event_.set();
    done_event_.wait();
    if (command_result_ != 0) {
        if (error) *error = command_result_ > 0 ? "no video input device" : std::strerror(-command_result_);
        return false;
    }
    // The preview: a picture of the graph's own in the plug-in's window.
    if (window_) surface_ = make_x11_surface(window_);
    return true;
}

bool CaptureGraph::run() {
    if (!device_) return false;
    int err = 0;
    if (!device_->start(&err)) return false;
    running_.store(true);
    streaming_.store(true);
    try {
        stream_thread_ = std::thread([this] { stream_main(); });
    } catch (const std::system_error&) {
        streaming_.store(false);
        running_.store(false);
        return false;
    }
    return true;
}

void CaptureGraph::resume(FrameCallback callback) {
    std::lock_guard<std::mutex> lk(pause_m_);
    callback_.store(callback);
    grab_event_.set();
}

void CaptureGraph::pause() {
    // The callback goes first, so that a frame taken meanwhile is never reported. A stop that
    // has woken the grab thread stays in force (the frame callback pauses from that thread).
    std::lock_guard<std::mutex> lk(pause_m_);
    callback_.store(nullptr);
    if (running_.load() && !gone_.load()) grab_event_.reset();
}

void CaptureGraph::wake_grab_thread() {
    std::lock_guard<std::mutex> lk(pause_m_);
    grab_event_.set();
}

void CaptureGraph::stop() {
    {
        std::lock_guard<std::mutex> lk(pause_m_);
        running_.store(false);
    }
    if (command_thread_.joinable()) {
        command_.store(kStopCommand);
        command_event_.set();
        done_event_.wait();
        command_thread_.join();
    }
    // A paused grab thread waits for the grab event: it is woken to see the cleared flag.
    wake_grab_thread();
    if (grab_thread_.joinable()) grab_thread_.join();
    streaming_.store(false);
    if (stream_thread_.joinable()) stream_thread_.join();
    if (device_) device_->stop();
    device_.reset();
    surface_.reset();
}

void CaptureGraph::command_main() {
    for (;;) {
        command_event_.wait();
        const int command = command_.load();
        if (command == kBuildCommand) command_result_ = build_graph();
        done_event_.set();
        if (command == kStopCommand) return;
    }
}

int CaptureGraph::build_graph() {
    std::vector<qv::video::DeviceInfo> devices = backend_->list();
    const int chosen = choose_device(devices, video_device_);
    if (chosen < 0) return 1;  // no video input device at all
    int err = 0;
    device_ = backend_->open(devices[static_cast<size_t>(chosen)], &err);
    if (!device_) return -(err ? err : ENODEV);
    // Every 320 x 240 YUY2 mode is set in turn; the last one stays in force.
    const qv::video::Format wanted{qv::video::kYuyv, kScanWidth, kScanHeight};
    bool matched = false, set = false;
    for (const qv::video::Format& f : device_->formats()) {
        if (!(f == wanted)) continue;
        matched = true;
        set = device_->set_format(f, &err);
    }
    if (!matched || !set) {
        device_.reset();
        return -(matched ? (err ? err : EINVAL) : ENOTSUP);
    }
    return 0;
}

void CaptureGraph::grab_main() {
    std::vector<uint8_t> frame(kScanFrameBytes);
    for (;;) {
        grab_event_.wait();
        if (!running_.load() || gone_.load()) break;
        bool have = false;
        {
            // Only a frame of exactly the scanning size is taken; any other is skipped.
            std::lock_guard<std::mutex> lk(sample_m_);
            if (sample_.size() == kScanFrameBytes) {
                std::memcpy(frame.data(), sample_.data(), kScanFrameBytes);
                have = true;
            }
        }
        if (FrameCallback cb = callback_.load(); have && cb) cb(owner_, frame.data(), frame.size());
        qv::sleep_ms(kScanPauseMs);
    }
}

void CaptureGraph::stream_main() {
    while (streaming_.load()) {
        qv::video::FrameView f;
        const qv::video::Take t = device_->take_newest(kStreamWait, &f);
        if (t == qv::video::Take::None) continue;
        if (t != qv::video::Take::Frame) {
            {
                std::lock_guard<std::mutex> lk(pause_m_);
                gone_.store(true);  // unplugged or broken: the scan has ended
            }
            wake_grab_thread();  // a paused grab thread sees it too
            return;
        }
        {
            std::lock_guard<std::mutex> lk(sample_m_);
            sample_.assign(f.data, f.data + f.size);
        }
        if (surface_ && f.size == kScanFrameBytes) surface_->show_frame(f.data, kScanWidth, kScanHeight);
    }
}

}  // namespace qelvanto
