// Stand-in for the rewritable card printer's library. It plays a printer held in
// $QV_DEVICE_SIM/visualcard: "device" holds the printer's serial number, "card" is the card in
// the slot while the file exists (its bytes are the magnetic stripe's text), "out" is the last
// card given back, printed/NNN.bmp every image printed, "results" may force a function's result
// (NAME=CODE), and every call is written to calls.log.
#include "outside/CT_ReWrite.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "devicesim/device_folder.hpp"
#include "qv/fs.hpp"
#include "qv/text.hpp"

#define REWRITE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kStripeMax = 200;  // what this printer's track holds

enum : int { kFail = -1, kNoCard = -2, kNoImage = -3, kCancelled = -4, kInside = -9 };

struct Printer {
    std::mutex m;
    std::condition_variable cv;
    RwDev device = 0;      // the connected handle
    int32_t next = 0x7E01;  // the next handle given out
    int waiting = 0;       // card waits in progress
    bool cancel = false;   // a cancel for the waits in progress
    std::string image;     // the image prepared for printing
};

Printer& printer() {
    static Printer p;
    return p;
}

const std::string& dir() {
    static const std::string d = devsim::device_dir("visualcard");
    return d;
}
std::string file(const char* name) { return qv::path_join(dir(), name); }

std::string hex(RwDev d) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", static_cast<unsigned>(d));
    return b;
}

int logged(const std::string& call, int result) { return devsim::log_result(dir(), call, result); }

template <class F>
int guarded(const char* name, F&& f) {
    return devsim::guarded(dir(), name, kInside, std::forward<F>(f));
}

bool card_in() { return !dir().empty() && qv::file_exists(file("card")); }

// The stripe as a person at a shell leaves it: without the line end.
std::string stripe() {
    std::string s = qv::read_file(file("card")).value_or("");
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Checks shared by the calls on a device: the handle is the connected one, and no result is forced.
std::optional<int> refuse(const char* name, RwDev d) {
    if (auto forced = devsim::forced_result(dir(), name)) return forced;
    Printer& p = printer();
    std::lock_guard<std::mutex> lk(p.m);
    if (d == 0 || d != p.device) return kFail;
    return std::nullopt;
}

}  // namespace

REWRITE_EXPORT RwDev ReWriteConnect(const char* deviceName) {
    return guarded("ReWriteConnect", [&] {
        std::string name = deviceName ? deviceName : "";
        auto serial = dir().empty() ? std::nullopt : qv::read_file(file("device"));
        RwDev d = 0;
        if (serial && std::string(qv::trim(*serial)) == name) {
            Printer& p = printer();
            std::lock_guard<std::mutex> lk(p.m);
            if (p.device == 0) p.device = p.next++;
            d = p.device;
        }
        return logged("ReWriteConnect " + name, d);
    });
}

REWRITE_EXPORT int ReWriteStartUp(void) {
    return guarded("ReWriteStartUp", [&] {
        if (auto forced = devsim::forced_result(dir(), "ReWriteStartUp")) return logged("ReWriteStartUp", *forced);
        Printer& p = printer();
        std::lock_guard<std::mutex> lk(p.m);
        if (p.device == 0) return logged("ReWriteStartUp", kFail);
        return logged("ReWriteStartUp", 0);
    });
}

REWRITE_EXPORT int P_ReWriteClear(void) {
    return guarded("P_ReWriteClear", [&] {
        if (auto forced = devsim::forced_result(dir(), "P_ReWriteClear")) return logged("P_ReWriteClear", *forced);
        Printer& p = printer();
        std::lock_guard<std::mutex> lk(p.m);
        return logged("P_ReWriteClear", p.device == 0 ? kFail : 0);
    });
}

REWRITE_EXPORT int ReWriteSetPrintMode(RwDev dev, int a, int b, int c, int d, int* printPower, int* erasePower,
                                       int e, int f, int g, int h) {
    return guarded("ReWriteSetPrintMode", [&] {
        std::string call = "ReWriteSetPrintMode " + hex(dev);
        for (int v : {a, b, c, d}) call += " " + std::to_string(v);
        call += printPower ? " print=" + std::to_string(*printPower) : " print=null";
        call += erasePower ? " erase=" + std::to_string(*erasePower) : " erase=null";
        for (int v : {e, f, g, h}) call += " " + std::to_string(v);
        if (auto r = refuse("ReWriteSetPrintMode", dev)) return logged(call, *r);
        return logged(call, printPower && erasePower ? 0 : kFail);
    });
}

REWRITE_EXPORT int ReWriteWaitForCard(RwDev dev) {
    return guarded("ReWriteWaitForCard", [&] {
        const std::string call = "ReWriteWaitForCard " + hex(dev);
        Printer& p = printer();
        std::unique_lock<std::mutex> lk(p.m);
        if (dev == 0 || dev != p.device) {
            lk.unlock();
            return logged(call, kFail);
        }
        if (!dir().empty()) devsim::log_call(dir(), call + " waiting");
        ++p.waiting;
        int result;
        for (;;) {
            if (p.cancel) {
                result = kCancelled;
                break;
            }
            if (p.device != dev) {  // disconnected under the wait
                result = kFail;
                break;
            }
            lk.unlock();
            const bool card = card_in();
            lk.lock();
            if (card) {
                result = 0;
                break;
            }
            // A person at a shell puts the card in: look again shortly.
            p.cv.wait_for(lk, std::chrono::milliseconds(10));
        }
        if (--p.waiting == 0) p.cancel = false;
        lk.unlock();
        return logged(call, result);
    });
}

REWRITE_EXPORT int ReWriteCardCancel(RwDev dev) {
    return guarded("ReWriteCardCancel", [&] {
        Printer& p = printer();
        std::string call = "ReWriteCardCancel " + hex(dev);
        int result = 0;
        {
            std::lock_guard<std::mutex> lk(p.m);
            if (dev == 0 || dev != p.device) {
                result = kFail;
            } else if (p.waiting > 0) {
                p.cancel = true;
            } else {
                call += " (no wait)";
            }
        }
        p.cv.notify_all();
        return logged(call, result);
    });
}

REWRITE_EXPORT int ReWriteReadMagnetic(RwDev dev, int* track, int* length, char* buf) {
    return guarded("ReWriteReadMagnetic", [&] {
        std::string call = "ReWriteReadMagnetic " + hex(dev) + " track=" + (track ? std::to_string(*track) : "null");
        if (auto r = refuse("ReWriteReadMagnetic", dev)) return logged(call, *r);
        if (!track || !length || !buf) return logged(call, kFail);
        if (!card_in()) return logged(call, kNoCard);
        std::string s = stripe().substr(0, kStripeMax);
        std::memcpy(buf, s.data(), s.size());
        buf[s.size()] = 0;
        *length = static_cast<int>(s.size());
        return logged(call + " length=" + std::to_string(s.size()), 0);
    });
}

REWRITE_EXPORT int ReWriteWriteMagnetic(RwDev dev, int track, int length, const char* text) {
    return guarded("ReWriteWriteMagnetic", [&] {
        std::string call = "ReWriteWriteMagnetic " + hex(dev) + " track=" + std::to_string(track) +
                           " length=" + std::to_string(length);
        if (auto r = refuse("ReWriteWriteMagnetic", dev)) return logged(call, *r);
        if (!text || length < 0 || length > kStripeMax) return logged(call, kFail);
        std::string s(text, static_cast<size_t>(length));
        call += " text=" + s;
        if (!card_in()) return logged(call, kNoCard);
        return logged(call, qv::write_file_atomic(file("card"), s) ? 0 : kFail);
    });
}

REWRITE_EXPORT int P_ReWriteImageOut(int startPoint, int endPoint, const char* imagePath) {
    return guarded("P_ReWriteImageOut", [&] {
        std::string path = imagePath ? imagePath : "";
        std::string call = "P_ReWriteImageOut " + std::to_string(startPoint) + " " + std::to_string(endPoint) + " " + path;
        if (auto forced = devsim::forced_result(dir(), "P_ReWriteImageOut")) return logged(call, *forced);
        auto image = path.empty() ? std::nullopt : qv::read_file(path);
        if (!image || image->compare(0, 2, "BM") != 0) return logged(call, kNoImage);
        Printer& p = printer();
        std::lock_guard<std::mutex> lk(p.m);
        p.image = std::move(*image);
        return logged(call, 0);
    });
}

REWRITE_EXPORT int P_ReWritePrint(RwDev dev) {
    return guarded("P_ReWritePrint", [&] {
        const std::string call = "P_ReWritePrint " + hex(dev);
        if (auto r = refuse("P_ReWritePrint", dev)) return logged(call, *r);
        if (!card_in()) return logged(call, kNoCard);
        Printer& p = printer();
        std::lock_guard<std::mutex> lk(p.m);
        return logged(call, p.image.empty() ? kNoImage : 0);
    });
}

REWRITE_EXPORT int ReWritePrint(RwDev dev) {
    return guarded("ReWritePrint", [&] {
        std::string call = "ReWritePrint " + hex(dev);
        if (auto r = refuse("ReWritePrint", dev)) return logged(call, *r);
        if (!card_in()) return logged(call, kNoCard);
        std::string image;
        {
            Printer& p = printer();
            std::lock_guard<std::mutex> lk(p.m);
            image.swap(p.image);
        }
        if (image.empty()) return logged(call, kNoImage);
        const std::string folder = file("printed");
        qv::make_dirs(folder);
        std::string name;
        for (int n = 1;; ++n) {
            char b[16];
            std::snprintf(b, sizeof b, "%03d.bmp", n);
            name = qv::path_join(folder, b);
            if (!qv::file_exists(name)) break;
        }
        return logged(call + " " + qv::base_name(name), qv::write_file_atomic(name, image) ? 0 : kFail);
    });
}

REWRITE_EXPORT int ReWriteCardOut(RwDev dev) {
    return guarded("ReWriteCardOut", [&] {
        const std::string call = "ReWriteCardOut " + hex(dev);
        if (auto r = refuse("ReWriteCardOut", dev)) return logged(call, *r);
        if (!card_in()) return logged(call, kNoCard);
        return logged(call, std::rename(file("card").c_str(), file("out").c_str()) == 0 ? 0 : kFail);
    });
}

REWRITE_EXPORT int ReWriteDisConnect(RwDev dev) {
    return guarded("ReWriteDisConnect", [&] {
        const std::string call = "ReWriteDisConnect " + hex(dev);
        Printer& p = printer();
        int result = kFail;
        {
            std::lock_guard<std::mutex> lk(p.m);
            if (dev != 0 && dev == p.device) {
                p.device = 0;
                p.image.clear();
                result = 0;
            }
        }
        p.cv.notify_all();  // waits on the old handle end
        return logged(call, result);
    });
}
