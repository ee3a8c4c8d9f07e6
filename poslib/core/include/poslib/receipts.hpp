#pragma once
// Paper receipts of a soft terminal: GBK text with CR LF, at most 38 bytes a line, appended to
// Print.txt in the library's folder.
#include <optional>
#include <string>

#include "poslib/records.hpp"

namespace pos {

constexpr std::size_t kReceiptWidth = 38;

// The text laid out for one line: 'L' as it is (cut into 38-byte pieces when longer), 'C'
// centred, 'R' right-aligned. nullopt when it cannot be laid out (a text with CR LF wider
// than the line, centred or right-aligned); any other alignment gives "".
std::optional<std::string> align_line(const std::string& text, char alignment);
std::string trans_type_name(std::int32_t type);
// "#,##0.00;-#,##0.00" of a currency value.
std::string format_amount(Currency cy);
// A digit text laid out with a numeric pattern of 0s and separators ("0000/00/00"); a text
// that is not all digits (or empty) stands as it is.
std::string format_digits(const std::string& value, const std::string& pattern);
// A card number that arrives unmasked (13 to 19 digits) keeps only its first 6 and last 4.
std::string mask_card_number(const std::string& card);

// Each gives 0 or -116; lines written before a failure stay in the file.
int print_sale_receipt(const std::string& file, const Response& r, bool reprint, const std::string& label,
                       const std::string& appname);
int print_sale_receipts(const std::string& file, const Response& r, int copies, bool reprint,
                        const std::string& appname);
int print_settle_receipt(const std::string& file, const Response& r);

}  // namespace pos
