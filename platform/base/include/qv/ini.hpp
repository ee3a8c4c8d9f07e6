#pragma once
// Profile (INI) files read and written the way the Windows profile functions do, plus the
// KEY:VALUE block that the POS library keeps at the top of the same Config.ini.
//
// Reading: sections and keys match without regard to case; the first matching section and
// the first matching key in it win; lines outside a section or without '=' are ignored;
// CR LF and LF are both line ends; a UTF-8 byte-order mark is skipped. A value is trimmed
// of surrounding blanks and loses one pair of enclosing quotes; backslashes are kept.
//
// Writing: every line that is not changed stays byte for byte (lines before the first
// section included) and new lines take the file's own line-end style (CR LF for a new
// file). The file is replaced atomically while the writer holds the lock on "<file>.lock",
// which every writer of the file takes. A write to a missing file creates it.
//
// Encoding: a file whose bytes are valid UTF-8 is UTF-8 (a new file is); any other file was
// saved in the Windows-era encoding and is read as GBK. Writers keep the file's encoding; a
// value that it cannot hold (an emoji in a GBK file) is refused and the file left unchanged.
// Texts given to and returned by these functions are UTF-8.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// GetPrivateProfileString: the value, or `def` when the file, section or key is missing.
std::string ini_get_string(const std::string& path, std::string_view section, std::string_view key,
                           std::string_view def = "");
// GetPrivateProfileInt: a missing key gives `def`; a present one its leading decimal number
// (an optional sign, then digits), "15abc" -> 15; a value without one, even an empty value,
// reads as 0 (the settings windows store whatever was typed, and the readers take that as 0).
int ini_get_int(const std::string& path, std::string_view section, std::string_view key, int def);
// WritePrivateProfileString: sets the key, adding the section at the end and the key after
// the section's last key when they are missing. A section, key or value that holds a line
// break is refused (it would plant lines of its own in the file), and so are names that would
// not read back as themselves (a key with '=' or beginning with '[', a section with ']').
// False on any failure.
bool ini_set_string(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value, std::string* error = nullptr);
bool ini_set_int(const std::string& path, std::string_view section, std::string_view key, int value,
                 std::string* error = nullptr);
// Removes one key (true also when it was not there) or a whole section with its lines.
bool ini_delete_key(const std::string& path, std::string_view section, std::string_view key,
                    std::string* error = nullptr);
bool ini_delete_section(const std::string& path, std::string_view section, std::string* error = nullptr);

// The same rules on the bytes of a file in memory (what the file functions use): the text in
// either encoding, as the file holds it, and the result in that encoding. The file functions
// refuse values the encoding cannot hold before they get here; in memory such a character
// comes out as '?'.
std::optional<std::string> ini_find(std::string_view text, std::string_view section, std::string_view key);
int ini_parse_int(std::string_view value);
// Text after setting (value given) or removing (nullopt) one key.
std::string ini_with_value(std::string_view text, std::string_view section, std::string_view key,
                           std::optional<std::string_view> value);
std::string ini_without_section(std::string_view text, std::string_view section);

// ---- The KEY:VALUE block ---------------------------------------------------------------
// A KEY:VALUE line holds a ':' with no '=' before it and does not begin with '[', ';' or
// '#' (the last two mark comment lines). The block's region is the run of KEY:VALUE, blank
// and comment lines at the top of the file.
using KvLines = std::vector<std::pair<std::string, std::string>>;

// Every KEY:VALUE-like line of the file the way the POS library reads it: each line with a
// ':', comment lines apart, gives key = text before the first ':' and value = text after it,
// both trimmed of spaces, in file order (a later line overrides an earlier one for the
// caller). nullopt when the file cannot be read.
std::optional<KvLines> kv_read(const std::string& path);
KvLines kv_parse(std::string_view text);
// The last value of `key` in the lines (case ignored when asked), or nullopt.
std::optional<std::string> kv_find(const KvLines& lines, std::string_view key, bool ignore_case = true);
// Writes "KEY:VALUE" lines in the given order, each ended by CR LF, in place of every
// KEY:VALUE line of the region (where the first of them stood, or at the region's end when
// it has none), and keeps every other line byte for byte; creates the file when missing.
// Refuses keys or values with line breaks and keys that would not read back (':', '=', a
// leading '[', ';' or '#').
bool kv_write_block(const std::string& path, const KvLines& lines, std::string* error = nullptr);
std::string kv_with_block(std::string_view text, const KvLines& lines);

}  // namespace qv
