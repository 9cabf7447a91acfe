// The keys a key script names, with the BIOS scan codes they carry: the one
// table for every reader and writer of key scripts, the DOS test program's
// included (so this header needs nothing but <cstdint>).
#pragma once

#include <cstdint>

struct KeyName {
    const char* name;
    uint8_t code;  // the character code the program reads
    uint8_t scan;  // the scan code a PC keyboard gives with it
};

inline constexpr KeyName key_names[] = {
    {"esc", 27, 0x01}, {"space", 32, 0x39}, {"plus", 43, 0x0D}, {"minus", 45, 0x0C}, {"enter", 13, 0x1C},
};

// The BIOS word for a character code: the scan code of the named keys (the
// only ones the program is steered with; it reads only the character), 0
// for every other.
constexpr uint16_t bios_word_for_code(uint8_t code) {
    for (const KeyName& k : key_names)
        if (k.code == code) return static_cast<uint16_t>(k.scan << 8 | code);
    return code;
}
