#pragma once
// Printing a page from its address (PrintUrl): the page is loaded off screen; once its
// document is complete its body margins are set from Config.ini, the top of the receipt goes
// onto a card image for the visual-card printer when that is enabled, and the body is printed
// on the receipt printer as many times as configured, with a pause after each copy. Nothing
// is reported to the page. The parts that reach outside (the browser, the spooler, the card
// printer, the pause) are handed in, so that the job's steps can be followed without them.
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "qv/clock.hpp"
#include "qv/print.hpp"
#include "qv/raster.hpp"

namespace qelvanto {

// Config.ini section Parameter, read at every print.
struct PagePrintSettings {
    std::string printer_name;  // "" or unknown: the default printer
    int margin_left = 0, margin_top = 0, margin_right = 0, margin_bottom = 0;
    bool enable_printer = true;
    int print_count = 1;
    int print_interval = 3;  // seconds after each copy
    bool enable_card = false;
    int card_width = 302, card_height = 456;
    int bill_width = 200;  // width of the page copied onto the card

    static PagePrintSettings read(const std::string& config_path);
};

// Card sizes outside 1..kMaxCardSide skip the card step.
inline constexpr int kMaxCardSide = 10000;
// The receipt printer's document name.
inline constexpr const char* kReceiptTitle = "小票单据";

// A page whose document is complete, as the job uses it.
class ReceiptPage {
public:
    virtual ~ReceiptPage() = default;
    // The body's scroll height; nullopt when the document has no body.
    virtual std::optional<int> scroll_height() = 0;
    // Sets one margin of the body's style ("marginLeft", "marginTop", "marginRight",
    // "marginBottom") in CSS pixels; false when the page did not take it.
    virtual bool set_body_margin(std::string_view side, int pixels) = 0;
    // The page's picture from its top left corner, width x height pixels at one pixel per CSS
    // pixel (the render image of the card).
    virtual std::optional<qv::raster::Canvas> render(int width, int height) = 0;
    // The body with its margins, at one pixel per CSS pixel: one printer dot each.
    virtual std::optional<qv::raster::Canvas> render_body() = 0;
};

class PageLoader {
public:
    virtual ~PageLoader() = default;
    // The page once its document is complete; nullptr when it failed to load, took too long
    // or the job was stopped.
    virtual std::unique_ptr<ReceiptPage> load(const std::string& url, std::stop_token stop) = 0;
};

class ReceiptSpooler {
public:
    virtual ~ReceiptSpooler() = default;
    // The printer of that name, else the default printer; nullopt when there is none.
    virtual std::optional<qv::print::Printer> open(const std::string& name) = 0;
    // One job of one page, titled.
    virtual bool print(const qv::print::Printer& printer, const qv::raster::Canvas& page, const std::string& title) = 0;
};

// The visual-card printer's print-image: starts printing the file; done(printed) is called
// once when the print ends. False when it could not start (done is then never called).
using CardImagePrinter = std::function<bool(const std::string& path, std::function<void(bool printed)> done)>;

struct PagePrintParts {
    PageLoader* loader = nullptr;
    ReceiptSpooler* spooler = nullptr;
    CardImagePrinter card;            // empty: no card printer
    std::string config_path;          // Config.ini
    std::string card_folder;          // where each job's card image file is made
    // Waits the simulated time; false when the job was stopped meanwhile.
    std::function<bool(qv::Ms, std::stop_token)> pause;
};

// Only web addresses are loaded: any other scheme could make the counter print its own files.
bool admitted_url(std::string_view url);

// One print job, on the thread that runs it, to its end.
void run_page_print(const std::string& url, const PagePrintParts& parts, std::stop_token stop);

// The card image from the render: white, black first and last rows, and the render's
// (0, 0, bill width, scroll height + 50) scaled to the card's width, skipping the colour key.
qv::raster::Canvas compose_card(const qv::raster::Canvas& render, int card_width, int card_height, int bill_width,
                                int scroll_height);
// The colour that the card copy skips: the value 0xCC0020 as a COLORREF.
inline constexpr qv::raster::Rgb kCardColourKey = qv::raster::from_colorref(0xCC0020);

// A 24-bit BMP file as a two-level 8-bit grey BMP (palette entry i = grey i, pixels 0 or 255,
// white from grey 220 up); source and target may be one file. 1 when written; 0 when the
// source is not a 24-bit BMP that holds the pixels its header claims, or the write failed,
// and then the target is unchanged.
int convert_two_level(const std::string& source, const std::string& target);

// The user's cache folder for the card images ($XDG_CACHE_HOME/qelvanto, else
// ~/.cache/qelvanto).
std::string card_image_folder();

// The real parts: the headless browser and CUPS.
std::unique_ptr<PageLoader> make_browser_loader();
std::unique_ptr<ReceiptSpooler> make_cups_spooler();
// A pause on the process clock (QV_TIME_SCALE), ended early by the stop token.
bool clock_pause(qv::Ms simulated, std::stop_token stop);

}  // namespace qelvanto
