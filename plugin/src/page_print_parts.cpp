// The print job's real parts: pages in the headless browser, receipts through CUPS.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "plugin/page_print.hpp"
#include "qv/headless_page.hpp"
#include "qv/paths.hpp"

namespace qelvanto {

namespace {

// A page that neither completes nor fails within this simulated time ends its job; the
// browser's own start is not counted, and the real time is never shorter than the floor.
constexpr qv::Ms kLoadLimit{60000};
constexpr std::chrono::seconds kLoadFloor{5};

class BrowserPage final : public ReceiptPage {
public:
    explicit BrowserPage(std::unique_ptr<qv::page::HeadlessPage> page) : page_(std::move(page)) {}

    std::optional<int> scroll_height() override {
        auto v = page_->evaluate("document.body ? document.body.scrollHeight : null");
        if (!v || !v->is_number_integer()) return std::nullopt;
        return v->get<int>();
    }

    bool set_body_margin(std::string_view side, int pixels) override {
        // The side is one of the four names of the caller's own; the value is a number.
        auto v = page_->evaluate("document.body ? (document.body.style." + std::string(side) + " = '" +
                                 std::to_string(pixels) + "px', true) : false");
        return v && v->is_boolean() && v->get<bool>();
    }

    std::optional<qv::raster::Canvas> render(int width, int height) override {
        return page_->capture(0, 0, width, height);
    }

    std::optional<qv::raster::Canvas> render_body() override {
        // The body's box with its margins, from the page's top left corner.
        auto v = page_->evaluate(
            "(() => { const b = document.body; if (!b) return null;"
            " const r = b.getBoundingClientRect(), s = getComputedStyle(b);"
            " return [Math.ceil(r.right + parseFloat(s.marginRight || 0) + scrollX),"
            " Math.ceil(Math.max(r.bottom, r.top + b.scrollHeight) + parseFloat(s.marginBottom || 0) + scrollY)]; })()");
        if (!v || !v->is_array() || v->size() != 2 || !(*v)[0].is_number() || !(*v)[1].is_number()) return std::nullopt;
        const double w = (*v)[0].get<double>(), h = (*v)[1].get<double>();
        if (!(w >= 1 && h >= 1 && w <= qv::raster::kMaxSide && h <= qv::raster::kMaxSide)) return std::nullopt;
        return page_->capture(0, 0, static_cast<int>(w), static_cast<int>(h));
    }

private:
    std::unique_ptr<qv::page::HeadlessPage> page_;
};

class BrowserLoader final : public PageLoader {
public:
    std::unique_ptr<ReceiptPage> load(const std::string& url, std::stop_token stop) override {
        std::string error;
        auto page = qv::page::HeadlessPage::open(qv::page::Options{}, stop, &error);
        if (!page) {
            if (!stop.stop_requested()) std::fprintf(stderr, "printing: no page renderer: %s\n", error.c_str());
            return nullptr;
        }
        const auto limit = std::max<std::chrono::nanoseconds>(qv::clock().real(kLoadLimit), kLoadFloor);
        if (page->navigate(url, limit, stop) != qv::page::Load::complete) return nullptr;
        return std::make_unique<BrowserPage>(std::move(page));
    }
};

class CupsSpooler final : public ReceiptSpooler {
public:
    std::optional<qv::print::Printer> open(const std::string& name) override { return qv::print::find_printer(name); }

    bool print(const qv::print::Printer& printer, const qv::raster::Canvas& page, const std::string& title) override {
        // The picture goes with the printer's resolution, so that each pixel is one dot.
        const int dpi = printer.dpi_x;
        auto png = qv::raster::png_encode(page, dpi);
        if (!png) return false;
        std::string path = qv::temp_dir() + "/qv-receipt-XXXXXX.png";
        const int fd = ::mkstemps(path.data(), 4);
        if (fd < 0) return false;
        size_t done = 0;
        while (done < png->size()) {
            ssize_t n = ::write(fd, png->data() + done, png->size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        const bool written = ::close(fd) == 0 && done == png->size();
        int job = 0;
        if (written) {
            qv::print::Job j{title, "image/png", {}};
            if (dpi > 0) j.options.emplace_back("ppi", std::to_string(dpi));
            std::string error;
            job = qv::print::print_file(printer, path, j, &error);
            if (job == 0) std::fprintf(stderr, "printing: %s: %s\n", printer.name.c_str(), error.c_str());
        }
        ::unlink(path.c_str());
        return job != 0;
    }
};

}  // namespace

std::unique_ptr<PageLoader> make_browser_loader() { return std::make_unique<BrowserLoader>(); }
std::unique_ptr<ReceiptSpooler> make_cups_spooler() { return std::make_unique<CupsSpooler>(); }

}  // namespace qelvanto
