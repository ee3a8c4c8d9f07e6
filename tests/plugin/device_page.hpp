#pragma once
// A page on the built plug-in with simulated devices: a program folder of its own (the
// plug-in and the stand-in libraries beside it), a QV_DEVICE_SIM folder inside it, and the
// page host to drive it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "pagehost/pagehost.hpp"
#include "qvtest/files.hpp"

namespace plugintest {

using qvtest::read_bytes;
using qvtest::write_bytes;

// One page: constructed before the plug-in loads (start() loads and embeds it), checked for
// what it left behind when it goes.
class DeviceRig {
public:
    DeviceRig() : sim(folder.root + "/sim") { ::setenv("QV_DEVICE_SIM", sim.c_str(), 1); }
    ~DeviceRig() {
        if (loaded_) {
            host.unload();
            EXPECT_EQ(host.live_allocations(), 0);
            EXPECT_EQ(host.live_objects(), 0);
            EXPECT_TRUE(host.thread_violations().empty());
        }
    }
    DeviceRig(const DeviceRig&) = delete;
    DeviceRig& operator=(const DeviceRig&) = delete;

    // Config.ini beside the plug-in, section Parameter, before the page starts.
    void settings(const std::string& lines) { write_bytes(folder.dir + "/Config.ini", "[Parameter]\n" + lines); }
    void start() {
        std::string err;
        ASSERT_TRUE(host.load(folder.module(), &err)) << err;
        loaded_ = true;
        ASSERT_TRUE(host.embed());
        ASSERT_NE(host.scriptable(), nullptr);
        // The page listens to the two device events.
        ASSERT_TRUE(host.on("onreadidcardcompleted"));
        ASSERT_TRUE(host.on("onreadcompleted"));
    }
    pagehost::Value call(const std::string& name, const std::vector<pagehost::Value>& args = {}) {
        pagehost::Value r;
        std::string ex;
        EXPECT_TRUE(host.call(name, args, &r, &ex)) << name << ": " << ex;
        return r;
    }
    pagehost::Value get(const std::string& name) {
        pagehost::Value r;
        EXPECT_TRUE(host.get(name, &r)) << name;
        return r;
    }
    // The texts of every event of that name so far.
    std::vector<std::string> texts(const std::string& event) const {
        std::vector<std::string> out;
        for (const auto& e : host.events())
            if (e.event == event && !e.args.empty()) out.push_back(e.args[0].s);
        return out;
    }
    // A device's calls.log, one call a line without its time stamp.
    std::vector<std::string> calls(const std::string& device) const {
        std::vector<std::string> out;
        std::istringstream in(read_bytes(sim + "/" + device + "/calls.log"));
        for (std::string l; std::getline(in, l);) out.push_back(l.substr(l.find(' ') + 1));
        return out;
    }
    // The same with each call's time stamp (the stand-in's simulated milliseconds).
    std::vector<std::pair<long long, std::string>> stamped_calls(const std::string& device) const {
        std::vector<std::pair<long long, std::string>> out;
        std::istringstream in(read_bytes(sim + "/" + device + "/calls.log"));
        for (std::string l; std::getline(in, l);) {
            const size_t sp = l.find(' ');
            out.emplace_back(std::stoll(l.substr(0, sp)), l.substr(sp + 1));
        }
        return out;
    }
    size_t count(const std::string& device, const std::string& prefix) const {
        size_t n = 0;
        for (const auto& l : calls(device)) n += l.rfind(prefix, 0) == 0;
        return n;
    }
    // Pumps the page until the device has logged that many calls beginning with the prefix
    // (bounded at seconds of real time).
    bool wait_calls(const std::string& device, const std::string& prefix, size_t n = 1) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (count(device, prefix) < n) {
            if (std::chrono::steady_clock::now() > until) return false;
            host.pump(5);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    ProgramFolder folder;
    const std::string sim;
    pagehost::Host host;

private:
    bool loaded_ = false;
};

class DevicePage : public ::testing::Test, public DeviceRig {};

}  // namespace plugintest
