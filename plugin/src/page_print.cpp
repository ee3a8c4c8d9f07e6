// The print job of PrintUrl, step by step in the original's order: load, the body's scroll
// height, the margins, the printer, the card image, the receipt copies.
#include "plugin/page_print.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "qv/fs.hpp"
#include "qv/ini.hpp"
#include "qv/text.hpp"

namespace qelvanto {

namespace {

constexpr const char* kSection = "Parameter";

bool card_size_ok(int v) { return v >= 1 && v <= kMaxCardSide; }

// A file of its own for this job's card image (never a shared name another job or user could
// swap); "" when none can be made.
std::string write_card_file(const std::string& folder, const qv::raster::Canvas& card) {
    if (folder.empty() || !qv::make_dirs(folder)) return "";
    std::string path = folder + "/card-XXXXXX.bmp";
    const int fd = ::mkstemps(path.data(), 4);
    if (fd < 0) return "";
    const std::string bytes = qv::raster::bmp_encode(card);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool ok = ::close(fd) == 0 && done == bytes.size();
    if (!ok) {
        ::unlink(path.c_str());
        return "";
    }
    return path;
}

void print_card(ReceiptPage& page, const PagePrintSettings& s, int scroll, const PagePrintParts& parts) {
    if (!card_size_ok(s.card_width) || !card_size_ok(s.card_height) || !card_size_ok(s.bill_width)) return;
    // The render image is card-sized; the copy reads at most (bill width, scroll height + 50) of
    // it, so only that much is asked of the page.
    const long long reach = std::min<long long>(static_cast<long long>(scroll) + 50, s.card_height);
    auto render = page.render(std::min(s.bill_width, s.card_width), static_cast<int>(reach));
    if (!render) return;
    const qv::raster::Canvas card = compose_card(*render, s.card_width, s.card_height, s.bill_width, scroll);
    const std::string path = write_card_file(parts.card_folder, card);
    if (path.empty()) {
        std::fprintf(stderr, "printing: no card image file in %s\n", parts.card_folder.c_str());
        return;
    }
    // A picture that cannot be converted still goes to the card printer.
    convert_two_level(path, path);
    auto remove = [path](bool) { ::unlink(path.c_str()); };
    if (!parts.card || !parts.card(path, remove)) ::unlink(path.c_str());
}

}  // namespace

PagePrintSettings PagePrintSettings::read(const std::string& config) {
    PagePrintSettings s;
    std::u16string name = qv::utf8_to_utf16(qv::ini_get_string(config, kSection, "PrinterName", ""));
    if (name.size() > 254) name.resize(254);
    s.printer_name = qv::utf16_to_utf8(name);
    s.margin_left = qv::ini_get_int(config, kSection, "PagemarginLeft", 0);
    s.margin_top = qv::ini_get_int(config, kSection, "PagemarginTop", 0);
    s.margin_right = qv::ini_get_int(config, kSection, "PagemarginRight", 0);
    s.margin_bottom = qv::ini_get_int(config, kSection, "PagemarginBottom", 0);
    s.enable_printer = qv::ini_get_int(config, kSection, "EnablePrinter", 1) != 0;
    s.print_count = qv::ini_get_int(config, kSection, "PrintCount", 1);
    s.print_interval = qv::ini_get_int(config, kSection, "PrintInterval", 3);
    s.enable_card = qv::ini_get_int(config, kSection, "EnablePrintVisualCard", 0) != 0;
    s.card_width = qv::ini_get_int(config, kSection, "VisualCardWidth", 302);
    s.card_height = qv::ini_get_int(config, kSection, "VisualCardHeight", 456);
    s.bill_width = qv::ini_get_int(config, kSection, "BillWidth", 200);
    return s;
}

bool admitted_url(std::string_view url) {
    const auto starts = [&](std::string_view scheme) {
        return url.size() >= scheme.size() && qv::iequals(url.substr(0, scheme.size()), scheme);
    };
    return starts("http:") || starts("https:");
}

qv::raster::Canvas compose_card(const qv::raster::Canvas& render, int card_width, int card_height, int bill_width,
                                int scroll_height) {
    using namespace qv::raster;
    Canvas card(card_width, card_height, kWhite);
    if (card.empty() || bill_width < 1) return card;
    // GDI's rectangle from (-1, 0) to (width + 2, height) with the default black pen and a
    // white brush: only its top and bottom edges fall on the card.
    rectangle(card, -1, 0, card_width + 2, card_height, kBlack, kWhite);
    const long long source_height = static_cast<long long>(scroll_height) + 50;
    const long long scaled_height = static_cast<long long>(card_width) * source_height / bill_width;
    transparent_copy(card, 0, 0, card_width, scaled_height, render, 0, 0, bill_width, source_height, kCardColourKey);
    return card;
}

void run_page_print(const std::string& url, const PagePrintParts& parts, std::stop_token stop) {
    if (!admitted_url(url) || !parts.loader) return;
    std::unique_ptr<ReceiptPage> page = parts.loader->load(url, stop);
    if (!page) return;
    const std::optional<int> scroll = page->scroll_height();
    if (!scroll) return;

    const PagePrintSettings s = PagePrintSettings::read(parts.config_path);
    const std::pair<const char*, int> margins[] = {{"marginLeft", s.margin_left},
                                                   {"marginTop", s.margin_top},
                                                   {"marginRight", s.margin_right},
                                                   {"marginBottom", s.margin_bottom}};
    for (const auto& [side, value] : margins)
        if (!page->set_body_margin(side, value)) return;

    std::optional<qv::print::Printer> printer;
    if (parts.spooler) printer = parts.spooler->open(s.printer_name);

    if (s.enable_card && !stop.stop_requested()) print_card(*page, s, *scroll, parts);

    if (!s.enable_printer || !printer || s.print_count < 1 || stop.stop_requested()) return;
    // The body is the same for every copy: it is rendered once, and the browser goes before
    // the copies and their pauses.
    std::optional<qv::raster::Canvas> receipt = page->render_body();
    page.reset();
    if (!receipt) return;
    const qv::Ms interval(static_cast<long long>(s.print_interval) * 1000);
    for (int copy = 0; copy < s.print_count; ++copy) {
        if (!parts.spooler->print(*printer, *receipt, kReceiptTitle))
            std::fprintf(stderr, "printing: printer %s did not take the receipt\n", printer->name.c_str());
        if (parts.pause && !parts.pause(interval, stop)) return;
    }
}

std::string card_image_folder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && *cache == '/') return std::string(cache) + "/qelvanto";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.cache/qelvanto";
    return "";
}

bool clock_pause(qv::Ms simulated, std::stop_token stop) {
    if (simulated.count() > 0) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock<std::mutex> lk(m);
        cv.wait_for(lk, stop, qv::clock().real(simulated), [] { return false; });
    }
    return !stop.stop_requested();
}

}  // namespace qelvanto
