// Key scripts: comma-separated FRAME:KEY items, e.g. "100:space,101:a,400:esc".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The last frame a key script can name.
constexpr uint64_t max_script_frame = UINT64_MAX / 10;

struct ScheduledKey {
    uint64_t frame;  // 1 is the first ribbon frame; melt passes count on
    uint16_t key;    // BIOS word: scan code << 8 | character code
};

// FRAME is 1 to max_script_frame (1844674407370955161). KEY is esc, space,
// plus, minus, enter, a single printable character (taken as that character,
// digits included), or a decimal character code of two or more digits,
// 00..255. Items keep their order within a frame. Returns
// false and names the bad item in *error.
bool parse_key_script(const std::string& script, std::vector<ScheduledKey>* keys,
                      std::string* error);

// The largest key-script file read; a larger one is refused unread.
constexpr size_t max_key_script_file_bytes = size_t{64} << 20;  // 64 MB

// The script given as an option value: the value itself, or with a leading
// '@' the contents of that file, where '#' starts a comment running to the end
// of its line and items may be spread over lines (each line a list of items,
// blanks around items ignored). Returns false and says why in *error.
bool read_key_script_option(const std::string& value, std::string* script, std::string* error);
// The contents of a script file as one line of items.
std::string normalise_key_script_file(const std::string& text);

// The BIOS word for a character code typed on a US keyboard.
uint16_t bios_key_for_char(uint8_t ch);

// Writes keys (sorted by frame) as a script that parse_key_script reads back
// to the same frames and character codes: names for the keys that have one,
// a printable character as itself, every other code (and the comma and '#',
// which a script cannot hold as themselves) as a decimal of two or more digits.
std::string format_key_script(const std::vector<ScheduledKey>& keys);

// The one reading of a number given by a user, on the command line or in a
// page address: decimal digits only, 1 to 20 of them, at most max. Signs,
// spaces, fractions, exponents and hexadecimal are refused, and so is any
// value past max (overflow included).
bool parse_whole_number(const std::string& text, uint64_t max, uint64_t* value);
