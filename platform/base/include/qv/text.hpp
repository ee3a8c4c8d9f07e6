#pragma once
// Text encodings. Inside the system text is UTF-8; wide text is UTF-16 (char16_t); what is
// exchanged with a Windows-era peer "in the ANSI code page" is GBK.
// Rule for what cannot be converted: an invalid input sequence or a character that the target
// cannot hold becomes '?' (one per character), so a conversion never fails and never stops short.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);
std::string utf8_to_gbk(std::string_view s);
std::string gbk_to_utf8(std::string_view s);
// The GBK form of a text only when every character has one (nullopt for a character that GBK
// cannot hold, such as an emoji, or for bytes that are not UTF-8): for writers that must not
// put '?' in place of what they were given.
std::optional<std::string> utf8_to_gbk_exact(std::string_view s);
// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or cut sequences).
bool is_utf8(std::string_view s);

// Case-insensitive comparison of ASCII letters (Windows key and name matching).
bool iequals(std::string_view a, std::string_view b);
std::string to_lower_ascii(std::string_view s);
// Removes leading and trailing blanks (space, tab, CR, LF).
std::string_view trim(std::string_view s);
// Bytes as lower-case hexadecimal, two digits a byte.
std::string to_hex(const unsigned char* data, size_t n);

}  // namespace qv
