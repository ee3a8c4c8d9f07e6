#include "plugin/visual_card_printer.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "outside/CT_ReWrite.h"
#include "qv/ini.hpp"
#include "qv/text.hpp"

namespace qelvanto {

namespace {

constexpr size_t kCardNumberMax = 49;  // bytes of a card number on the track
constexpr size_t kPathMax = 259;       // bytes of an image path
constexpr int kStripeMax = 99;         // bytes of stripe text taken from a read
// The read buffer: the library is given no size, so it gets far more room than a track holds.
constexpr size_t kReadBuffer = 1024;
// A cancel given before the library was inside its card wait is lost: it is given again
// this often, this many times at most.
constexpr qv::Ms kCancelRetry{200};
constexpr int kCancelTries = 25;

const char* const kSection = "Parameter";

void log(const std::string& text) { std::fprintf(stderr, "visual card: %s\n", text.c_str()); }

// The card number as the printer's code page holds it; nullopt when it is too long for the
// track or has a character that the code page cannot hold (it would reach the card changed).
std::optional<std::string> card_number(std::string_view card_id) {
    auto gbk = qv::utf8_to_gbk_exact(card_id);
    if (!gbk || gbk->size() > kCardNumberMax) return std::nullopt;
    return gbk;
}

// The first max UTF-16 units of a text (a setting read into a field of that many).
std::string cut_units(const std::string& text, size_t max) {
    std::u16string u = qv::utf8_to_utf16(text);
    if (u.size() <= max) return text;
    size_t n = max;
    if (n > 0 && u[n - 1] >= 0xD800 && u[n - 1] < 0xDC00) --n;  // never half a pair
    return qv::utf16_to_utf8(u.substr(0, n));
}

}  // namespace

struct VisualCardPrinter::Library {
    decltype(&::ReWriteConnect) Connect = nullptr;
    decltype(&::ReWriteStartUp) StartUp = nullptr;
    decltype(&::P_ReWriteClear) Clear = nullptr;
    decltype(&::ReWriteSetPrintMode) SetPrintMode = nullptr;
    decltype(&::ReWriteWaitForCard) WaitForCard = nullptr;
    decltype(&::ReWriteCardCancel) CardCancel = nullptr;
    decltype(&::ReWriteReadMagnetic) ReadMagnetic = nullptr;
    decltype(&::ReWriteWriteMagnetic) WriteMagnetic = nullptr;
    decltype(&::P_ReWriteImageOut) ImageOut = nullptr;
    decltype(&::P_ReWritePrint) PreparePrint = nullptr;
    decltype(&::ReWritePrint) Print = nullptr;
    decltype(&::ReWriteCardOut) CardOut = nullptr;
    decltype(&::ReWriteDisConnect) DisConnect = nullptr;
};

struct VisualCardPrinter::Operation {
    enum class Kind { In, Read, Write, Print };
    Kind kind = Kind::In;
    std::string text;  // the card number (printer's code page) or the image path
    qv::MonoTime deadline;
    PrintDone done;
    // Under the printer's m_:
    int32_t device = 0;      // the handle its card wait was given
    bool waiting = false;    // inside the library's card wait
    bool card = false;       // the card came: nothing cancels the operation any more
    bool cancelled = false;  // no card by the deadline, or shut down first
};

VisualCardPrinter::VisualCardPrinter(const std::string& folder, std::string config_path, ReadCallback on_read)
    : config_path_(std::move(config_path)), on_read_(std::move(on_read)) {
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    if (lib_.open(dir + "CT_ReWrite.so", true)) {
        auto f = std::make_unique<Library>();
        f->Connect = lib_.function<decltype(::ReWriteConnect)>("ReWriteConnect");
        f->StartUp = lib_.function<decltype(::ReWriteStartUp)>("ReWriteStartUp");
        f->Clear = lib_.function<decltype(::P_ReWriteClear)>("P_ReWriteClear");
        f->SetPrintMode = lib_.function<decltype(::ReWriteSetPrintMode)>("ReWriteSetPrintMode");
        f->WaitForCard = lib_.function<decltype(::ReWriteWaitForCard)>("ReWriteWaitForCard");
        f->CardCancel = lib_.function<decltype(::ReWriteCardCancel)>("ReWriteCardCancel");
        f->ReadMagnetic = lib_.function<decltype(::ReWriteReadMagnetic)>("ReWriteReadMagnetic");
        f->WriteMagnetic = lib_.function<decltype(::ReWriteWriteMagnetic)>("ReWriteWriteMagnetic");
        f->ImageOut = lib_.function<decltype(::P_ReWriteImageOut)>("P_ReWriteImageOut");
        f->PreparePrint = lib_.function<decltype(::P_ReWritePrint)>("P_ReWritePrint");
        f->Print = lib_.function<decltype(::ReWritePrint)>("ReWritePrint");
        f->CardOut = lib_.function<decltype(::ReWriteCardOut)>("ReWriteCardOut");
        f->DisConnect = lib_.function<decltype(::ReWriteDisConnect)>("ReWriteDisConnect");
        fn_ = std::move(f);
    } else {
        log(lib_.error());
    }
    track_ = qv::ini_get_int(config_path_, kSection, "VisualCardTrack", 8);
    cancel_time_ = qv::Ms(1000LL * qv::ini_get_int(config_path_, kSection, "VisualCardCancelTime", 10));
}

VisualCardPrinter::~VisualCardPrinter() { shutdown(); }

bool VisualCardPrinter::connect() {
    if (!fn_) return false;
    const std::string name =
        qv::utf8_to_gbk(cut_units(qv::ini_get_string(config_path_, kSection, "VisualCardDevice", "78600273"), 19));
    std::lock_guard<std::mutex> lk(call_m_);
    if (device_.load() == 0) {
        const int32_t d = fn_->Connect ? fn_->Connect(name.c_str()) : 0;
        device_.store(d);
        if (d == 0) return false;
    }
    if (!fn_->StartUp || fn_->StartUp() != 0) return false;
    return fn_->Clear && fn_->Clear() == 0;
}

bool VisualCardPrinter::ensure_connected() { return device_.load() != 0 || connect(); }

bool VisualCardPrinter::set_print_mode() {
    if (!fn_) return false;
    int print_power = qv::ini_get_int(config_path_, kSection, "VisualCardPrintPower", 0);
    int erase_power = qv::ini_get_int(config_path_, kSection, "VisualCardErasePower", 0);
    std::lock_guard<std::mutex> lk(call_m_);
    const int32_t d = device_.load();
    if (d == 0 || !fn_->SetPrintMode) return false;
    return fn_->SetPrintMode(d, 0, 0, 0, 0, &print_power, &erase_power, 0, 0, 0, 0) == 0;
}

void VisualCardPrinter::give_back() {
    if (!fn_) return;
    std::lock_guard<std::mutex> lk(call_m_);
    give_back_locked();
}

void VisualCardPrinter::give_back_locked() {
    const int32_t d = device_.load();
    if (d == 0 || !fn_->CardOut) return;
    if (fn_->CardOut(d) != 0) return;  // the card stays in, the printer connected
    if (fn_->DisConnect) fn_->DisConnect(d);
    device_.store(0);
}

bool VisualCardPrinter::write_card(std::string_view card_id) {
    auto number = card_number(card_id);
    if (!number || !fn_ || !ensure_connected()) return false;
    std::lock_guard<std::mutex> lk(call_m_);
    return fn_->WriteMagnetic &&
           fn_->WriteMagnetic(device_.load(), track_, static_cast<int>(number->size()), number->c_str()) == 0;
}

bool VisualCardPrinter::card_in() {
    auto op = std::make_shared<Operation>();
    op->kind = Operation::Kind::In;
    return start(std::move(op));
}

bool VisualCardPrinter::read_card() {
    auto op = std::make_shared<Operation>();
    op->kind = Operation::Kind::Read;
    return start(std::move(op));
}

bool VisualCardPrinter::wait_and_write(std::string_view card_id) {
    auto number = card_number(card_id);
    if (!number) return false;
    auto op = std::make_shared<Operation>();
    op->kind = Operation::Kind::Write;
    op->text = std::move(*number);
    return start(std::move(op));
}

bool VisualCardPrinter::print_image(const std::string& path, PrintDone done) {
    if (path.empty() || path.size() > kPathMax) return false;
    auto op = std::make_shared<Operation>();
    op->kind = Operation::Kind::Print;
    op->text = path;
    op->done = std::move(done);
    return start(std::move(op));
}

bool VisualCardPrinter::start(std::shared_ptr<Operation> op) {
    {
        std::lock_guard<std::mutex> lk(m_);
        if (stopping_) return false;
    }
    if (!fn_ || !fn_->WaitForCard || !ensure_connected()) return false;
    op->deadline = qv::mono_now() + cancel_time_;
    try {
        std::lock_guard<std::mutex> lk(m_);
        if (stopping_) return false;
        if (!device_thread_.joinable()) device_thread_ = std::thread([this] { device_loop(); });
        if (!watchdog_thread_.joinable()) watchdog_thread_ = std::thread([this] { watchdog_loop(); });
        queue_.push_back(std::move(op));
    } catch (const std::exception& e) {
        log(std::string("no thread for the operation: ") + e.what());
        return false;
    }
    cv_.notify_all();
    return true;
}

void VisualCardPrinter::device_loop() {
    for (;;) {
        std::shared_ptr<Operation> op;
        {
            std::unique_lock<std::mutex> lk(m_);
            cv_.wait(lk, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            op = queue_.front();
            queue_.pop_front();
            current_ = op;
        }
        // An operation queued behind one that gave its card back finds the printer
        // disconnected: it connects again, as it would have when it was started.
        if (device_.load() == 0) {
            bool live;
            {
                std::lock_guard<std::mutex> lk(m_);
                live = !op->cancelled && !stopping_;
            }
            if (live) connect();
        }
        const int32_t d = device_.load();
        bool go;
        {
            // Taken after any cancel meant for an earlier wait has returned.
            std::lock_guard<std::mutex> cancel(cancel_m_);
            std::lock_guard<std::mutex> lk(m_);
            go = !op->cancelled && !stopping_ && d != 0;
            op->device = d;
            op->waiting = go;
        }
        if (go) {
            fn_->WaitForCard(d);  // what it returns is the library's own: the flags decide
            std::lock_guard<std::mutex> lk(m_);
            op->waiting = false;
            // A card given back or a printer disconnected during the wait is no card either.
            go = !op->cancelled && !stopping_ && device_.load() == d;
            op->card = go;
            op->cancelled = !go;
        }
        cv_.notify_all();  // the watchdog lets go of a card that is in
        if (go) {
            try {
                run_step(*op, d);
            } catch (const std::exception& e) {
                log(std::string("the operation failed: ") + e.what());
            } catch (...) {
                log("the operation failed");
            }
        } else {
            log("the operation ended without a card");
        }
        finish(op);
    }
}

void VisualCardPrinter::run_step(Operation& op, int32_t d) {
    switch (op.kind) {
    case Operation::Kind::In:
        break;
    case Operation::Kind::Read: {
        int track = track_, length = 0, r = -1;
        std::vector<char> buf(kReadBuffer, 0);
        {
            std::lock_guard<std::mutex> lk(call_m_);
            if (fn_->ReadMagnetic) r = fn_->ReadMagnetic(d, &track, &length, buf.data());
        }
        if (r == 0 && length > 0)
            on_read_(qv::gbk_to_utf8(std::string(buf.data(), static_cast<size_t>(std::min(length, kStripeMax)))));
        break;
    }
    case Operation::Kind::Write: {
        int r = -1;
        {
            std::lock_guard<std::mutex> lk(call_m_);
            if (fn_->WriteMagnetic) r = fn_->WriteMagnetic(d, track_, static_cast<int>(op.text.size()), op.text.c_str());
        }
        if (r != 0) log("WaitForCardAndWriteCard: the card was not written (" + std::to_string(r) + ")");
        break;
    }
    case Operation::Kind::Print: {
        const int start = qv::ini_get_int(config_path_, kSection, "VisualCardPrintStartPoint", 0);
        const int end = qv::ini_get_int(config_path_, kSection, "VisualCardPrintEndPoint", 0);
        bool printed;
        {
            std::lock_guard<std::mutex> lk(call_m_);
            printed = fn_->ImageOut && fn_->ImageOut(start, end, op.text.c_str()) == 0 && fn_->PreparePrint &&
                      fn_->PreparePrint(d) == 0 && fn_->Print && fn_->Print(d) == 0;
            if (printed) give_back_locked();
        }
        if (!printed) log("the card image was not printed: " + op.text);
        if (op.done) {
            PrintDone done = std::move(op.done);
            done(printed);
        }
        break;
    }
    }
}

void VisualCardPrinter::finish(const std::shared_ptr<Operation>& op) {
    PrintDone done;
    {
        std::lock_guard<std::mutex> lk(m_);
        if (current_ == op) current_.reset();
        done = std::move(op->done);  // still held when the step did not run
    }
    cv_.notify_all();
    if (done) done(false);
}

void VisualCardPrinter::watchdog_loop() {
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        if (stopping_) {
            std::shared_ptr<Operation> op = current_;
            if (!op || !op->waiting) return;
            lk.unlock();
            cancel_wait(op);
            lk.lock();
            if (current_ == op && op->waiting) return;  // the library keeps its wait: give up
            continue;
        }
        // The operation due first among those still waiting for their card.
        std::shared_ptr<Operation> due;
        auto consider = [&](const std::shared_ptr<Operation>& op) {
            if (op && !op->card && !op->cancelled && (!due || op->deadline < due->deadline)) due = op;
        };
        consider(current_);
        for (const auto& op : queue_) consider(op);
        if (!due) {
            cv_.wait(lk);
            continue;
        }
        const qv::MonoTime now = qv::mono_now();
        if (now < due->deadline) {
            cv_.wait_for(lk, qv::clock().real(due->deadline - now));
            continue;
        }
        due->cancelled = true;  // before any cancel call: the worker then never uses the card
        if (due->waiting) {
            lk.unlock();
            cancel_wait(due);
            lk.lock();
        }
    }
}

void VisualCardPrinter::cancel_wait(const std::shared_ptr<Operation>& op) {
    for (int i = 0; i < kCancelTries; ++i) {
        {
            std::lock_guard<std::mutex> cancel(cancel_m_);
            int32_t d;
            {
                std::lock_guard<std::mutex> lk(m_);
                if (!op->waiting) return;
                d = op->device;
            }
            if (fn_->CardCancel) fn_->CardCancel(d);
        }
        std::unique_lock<std::mutex> lk(m_);
        if (cv_.wait_for(lk, qv::clock().real(kCancelRetry), [&] { return !op->waiting; })) return;
    }
    log("the card wait did not end when cancelled");
}

void VisualCardPrinter::shutdown() {
    {
        std::lock_guard<std::mutex> lk(m_);
        stopping_ = true;
        for (auto& op : queue_) op->cancelled = true;
        if (current_ && !current_->card) current_->cancelled = true;
    }
    cv_.notify_all();
    if (device_thread_.joinable() && device_thread_.get_id() != std::this_thread::get_id()) device_thread_.join();
    if (watchdog_thread_.joinable()) watchdog_thread_.join();
}

}  // namespace qelvanto
