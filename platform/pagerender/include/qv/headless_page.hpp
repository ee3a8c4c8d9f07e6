#pragma once
// One page in a headless browser: a Chromium process of its own with a fresh profile folder,
// no network services of its own, steered over its DevTools protocol on a pipe. The page is
// laid out in a window of the given size at one CSS pixel per picture pixel. Addresses reach
// the browser by the protocol only, never on its command line.
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "qv/raster.hpp"

namespace qv::page {

struct Options {
    // The browser program: a path, or a name looked up on PATH; empty: the build's choice.
    std::string program;
    int width = 800, height = 600;
    // Real time that the browser has to start and to answer each command.
    std::chrono::milliseconds answer_limit{30000};
};

enum class Load {
    complete,   // the document and everything it loads is in (the load event)
    failed,     // the address could not be loaded, or the server answered with an error status
    timed_out,  // neither within the limit
    stopped,    // the stop token was set
};

class HeadlessPage {
public:
    // Starts the browser on an empty page; nullptr with the reason in *error when it cannot be
    // started or does not answer, or when the stop token is set meanwhile.
    static std::unique_ptr<HeadlessPage> open(const Options& options, std::stop_token stop, std::string* error = nullptr);
    // Ends the browser and every process it started and removes its profile folder.
    ~HeadlessPage();
    HeadlessPage(const HeadlessPage&) = delete;
    HeadlessPage& operator=(const HeadlessPage&) = delete;

    // Loads the address and waits, at most `limit` of real time, for its load event. Script
    // dialogs of the page are dismissed unseen and downloads refused.
    Load navigate(const std::string& url, std::chrono::nanoseconds limit, std::stop_token stop);
    // Evaluates a script expression in the page: its value (null for undefined), or nullopt
    // when it threw or the browser did not answer.
    std::optional<nlohmann::json> evaluate(const std::string& expression);
    // The page's picture in the rectangle, in CSS pixels (also beyond the window); nullopt
    // when the browser did not give one.
    std::optional<raster::Canvas> capture(int x, int y, int width, int height);

    // The browser's process (it leads a process group of its own).
    pid_t pid() const;

private:
    class Impl;
    explicit HeadlessPage(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The build's browser program.
const char* default_browser();

}  // namespace qv::page
