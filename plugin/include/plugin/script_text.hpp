#pragma once
// Texts that the page evaluates as script literals: object literals with unquoted keys and
// single-quoted values. A value from a device or a peer may hold any character, so each one
// is escaped before it goes between the quotes.
#include <string>
#include <string_view>

namespace qelvanto {

// The UTF-8 text as the inside of a single-quoted script string: '\' -> \\, '\'' -> \',
// CR -> \r, LF -> \n, U+2028 / U+2029 -> \u2028 / \u2029, every other control character
// (U+0000..U+001F, U+007F..U+009F) -> \xHH. Everything else, ordinary text included, stays
// byte for byte as it is.
std::string escape_script_string(std::string_view utf8);

}  // namespace qelvanto
