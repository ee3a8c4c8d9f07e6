#pragma once
// The rewritable ("visual") card printer behind the scripting object, over the printer's
// library CT_ReWrite.so in the plug-in's folder. One per scripting object, made on first use
// (visual_card_printer) and kept until the object's shutdown step.
//
// A card operation (take a card in, read its stripe, wait and write, print an image) waits for
// a card on the printer's own thread and then does its step; each operation has its own state,
// the printer runs one at a time in the order they were started, and each is bounded by the
// cancel time counted from its start: when no card came by then, the card wait is cancelled and
// the operation ends without touching the card. Once the card is in, nothing cancels it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "qv/clock.hpp"
#include "qv/dynlib.hpp"

namespace qelvanto {

class qelvantopluginAPI;

class VisualCardPrinter {
public:
    // The stripe text of a card read by read_card, as UTF-8, on the printer's thread.
    using ReadCallback = std::function<void(const std::string& stripe)>;
    // How a print ended: true when the image was printed (the card is then given back).
    using PrintDone = std::function<void(bool printed)>;

    // Loads the library from the folder (absolute path) and reads VisualCardTrack and
    // VisualCardCancelTime from the settings file, section Parameter.
    VisualCardPrinter(const std::string& folder, std::string config_path, ReadCallback on_read);
    ~VisualCardPrinter();
    VisualCardPrinter(const VisualCardPrinter&) = delete;
    VisualCardPrinter& operator=(const VisualCardPrinter&) = delete;

    // Connects to the printer named by VisualCardDevice unless connected, then starts it up and
    // clears it; false on any failure (the settings dialog's check).
    bool connect();
    bool connected() const { return device_.load() != 0; }
    // Sets VisualCardPrintPower and VisualCardErasePower; false when not connected.
    bool set_print_mode();
    // Gives the card back; when the printer took it, disconnects. Nothing while disconnected.
    void give_back();

    // The page's operations. Each connects first when disconnected; false when that fails or
    // the operation cannot start (a card number over 49 bytes in the printer's code page).
    bool card_in();
    bool read_card();
    bool wait_and_write(std::string_view card_id);
    // Writes at once to the card that is in; true when the library wrote it.
    bool write_card(std::string_view card_id);
    // Prints the image file (a path of at most 259 bytes) on the next card and gives the card
    // back. done is called once, on the printer's thread, when the operation ends; it is not
    // called when print_image answers false.
    bool print_image(const std::string& path, PrintDone done);

    // Ends every operation (those still waiting for a card as cancelled) and joins the
    // printer's threads. Later operations answer false.
    void shutdown();

    int track() const { return track_; }
    qv::Ms cancel_time() const { return cancel_time_; }

private:
    struct Operation;
    struct Library;

    bool start(std::shared_ptr<Operation> op);
    bool ensure_connected();
    bool connect_locked();
    void give_back_locked();
    void device_loop();
    void watchdog_loop();
    void run_step(Operation& op, int32_t device);
    void finish(const std::shared_ptr<Operation>& op);
    // Ends the card wait of an operation that timed out (watchdog thread, nothing held).
    void cancel_wait(const std::shared_ptr<Operation>& op);

    const std::string config_path_;
    const ReadCallback on_read_;
    qv::DynLib lib_;
    std::unique_ptr<Library> fn_;
    int track_ = 8;
    qv::Ms cancel_time_{10000};
    std::atomic<int32_t> device_{0};

    std::mutex call_m_;    // one library call at a time, but for the card wait and its cancel
    std::mutex cancel_m_;  // a cancel call and the start of the next card wait never overlap
    std::mutex m_;         // the operations below
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Operation>> queue_;
    std::shared_ptr<Operation> current_;
    bool stopping_ = false;
    std::thread device_thread_, watchdog_thread_;
};

// The scripting object's printer, made on first use from any thread (the print and settings
// code use it too). Throws std::logic_error when the visual-card service is not linked in.
VisualCardPrinter& visual_card_printer(qelvantopluginAPI& api);

}  // namespace qelvanto
