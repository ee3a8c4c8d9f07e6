#pragma once
// Text as the terminal and the receipt file see it: GBK bytes ("the ANSI code page"), where a
// Chinese character takes two bytes. Inside the library text is UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

namespace pos {

std::string to_ansi(std::string_view utf8);
std::string from_ansi(std::string_view gbk);
// Length in GBK bytes.
std::size_t ansi_len(std::string_view utf8);

// Pads with spaces or cuts to exactly n UTF-16 units (a fixed-length field).
std::string fit(std::string_view utf8, std::size_t n);
// Trims spaces only (not tabs or line ends) at both ends.
std::string trim_spaces(std::string_view s);
// The leading decimal number of a text, as a string-to-number conversion would read it:
// blanks, an optional sign, digits, an optional fraction. Empty or non-numeric gives 0.
double leading_number(std::string_view s);
// Rounds half away from zero.
long long round_half_away(double v);

}  // namespace pos
