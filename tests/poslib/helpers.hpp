/*
 * Gives the tests a way to write and compare raw frames as readable hex, a temporary folder, and a
 * UI that records instead of drawing. Tests pass a FakeUi to the library and afterwards compare
 * the recorded countdowns and messages with the expected course of the wait.
 */
#pragma once
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "poslib/pos_ui.hpp"
#include "qvtest/temp_dir.hpp"

namespace postest {

// "02 00 05 9F" -> bytes; "\"text\"" inserts the text's bytes.
inline std::vector<std::uint8_t> hex(const std::string& s) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == ' ') { ++i; continue; }
        if (s[i] == '"') {
            std::size_t e = s.find('"', i + 1);
            // Quoted text is copied without its quotes, so it needs a closing one. Outside quotes
            // each byte takes exactly two digits.
            out.insert(out.end(), s.begin() + static_cast<long>(i) + 1, s.begin() + static_cast<long>(e));
            i = e + 1;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Upper case with single spaces between bytes, so hex text in that form survives a round trip.
inline std::string to_hex(const std::vector<std::uint8_t>& b) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (auto c : b) {
        if (!s.empty()) s += ' ';
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// The tests' shared temporary folder, its path as a member.
struct TempDir {
    // Declared before path, which is initialised from it.
    qvtest::TempDir dir{"qv-pos"};
    std::string path = dir.path();
    std::string file(const std::string& n) const { return dir.file(n); }
};

// Records what the library shows.
struct FakeUi : pos::PosUi {
    std::vector<std::string> messages;
    std::vector<int> countdowns;
    int shows = 0, hides = 0, topmost = 0;
    void set_message(const std::string& m) override { messages.push_back(m); }
    void set_countdown(int s) override { countdowns.push_back(s); }
    void show(float, float) override { ++shows; }
    void set_topmost() override { ++topmost; }
    void hide() override { ++hides; }
};

}  // namespace postest
