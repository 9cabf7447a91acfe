// Key scripts: comma-separated FRAME:KEY items, e.g. "100:space,101:a,400:esc".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScheduledKey {
    uint64_t frame;  // 1 is the first ribbon frame; melt passes count on
    uint16_t key;    // BIOS word: scan code << 8 | character code
};

// KEY is esc, space, plus, minus, enter, a single printable character (taken
// as that character, digits included), or a decimal character code of two
// or more digits, 00..255. Items keep their order within a frame. Returns
// false and names the bad item in *error.
bool parse_key_script(const std::string& script, std::vector<ScheduledKey>* keys,
                      std::string* error);

// The BIOS word for a character code typed on a US keyboard.
uint16_t bios_key_for_char(uint8_t ch);
