#include "hosts/common/dac_convert.h"

#include "machine/screen.h"

// 256 entries: a fraction of a microsecond.
void build_dac_table(const uint8_t (*dac)[3], uint32_t table[256]) {
    for (int i = 0; i < 256; ++i)
        table[i] = 0xFF000000u | uint32_t{dac_level_to_8bit(dac[i][0])} << 16 |
                   uint32_t{dac_level_to_8bit(dac[i][1])} << 8 | dac_level_to_8bit(dac[i][2]);
}

void convert_picture_reference(const uint8_t* video, const uint32_t table[256], uint32_t* out,
                               size_t pitch) {
    for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x) out[y * pitch + x] = table[video[y * screen_width + x]];
}

// One table load and one store a pixel, row by row, with the promise that
// the output overlaps neither the picture nor the table, so that loads need
// not wait for earlier stores. That is about one pixel a cycle; reading eight
// indices at once, building vectors of four, or AVX2 gathers measured no
// faster.
void convert_picture_fast(const uint8_t* video, const uint32_t table[256], uint32_t* out,
                          size_t pitch) {
    const uint32_t* __restrict colours = table;
    for (int y = 0; y < screen_height; ++y) {
        const uint8_t* __restrict from = video + y * screen_width;
        uint32_t* __restrict to = out + y * pitch;
        for (int x = 0; x < screen_width; ++x) to[x] = colours[from[x]];
    }
}
