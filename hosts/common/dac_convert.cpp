/*
 * Turns palette indices into 32-bit pixels; build_dac_table must run again after a DAC change,
 * before convert_picture uses the table.
 */
#include "hosts/common/dac_convert.h"

#include "machine/screen.h"

// 256 entries: a fraction of a microsecond.
void build_dac_table(const uint8_t (*dac)[3], uint32_t table[256]) {
    // Level 63 becomes 252 | 3 = 255, so full red, green and blue give 0xFFFFFFFF.
    for (int i = 0; i < 256; ++i)
        table[i] = 0xFF000000u | uint32_t{dac_level_to_8bit(dac[i][0])} << 16 |
                   uint32_t{dac_level_to_8bit(dac[i][1])} << 8 | dac_level_to_8bit(dac[i][2]);
}

void convert_picture(const uint8_t* video, const uint32_t table[256], uint32_t* out, size_t pitch) {
    for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x) out[y * pitch + x] = table[video[y * screen_width + x]];
}
