#include "hosts/common/dac_convert.h"

#include "hosts/common/png_writer.h"

void build_dac_table_reference(const uint8_t (*dac)[3], uint32_t table[256]) {
    for (int i = 0; i < 256; ++i)
        table[i] = 0xFF000000u | uint32_t{dac_level_to_8bit(dac[i][0])} << 16 |
                   uint32_t{dac_level_to_8bit(dac[i][1])} << 8 | dac_level_to_8bit(dac[i][2]);
}

void convert_picture_reference(const uint8_t* video, const uint32_t table[256], uint32_t* out,
                               size_t pitch) {
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) out[y * pitch + x] = table[video[y * 320 + x]];
}

// 256 entries: a fraction of a microsecond.
void build_dac_table(const uint8_t (*dac)[3], uint32_t table[256]) { build_dac_table_reference(dac, table); }

// One table load and one store a pixel, row by row through plain pointers.
// This is bound by writing the 256,000-byte result: reading eight indices
// at once, pairing stores, or AVX2 gathers measured no faster here.
void convert_picture(const uint8_t* video, const uint32_t table[256], uint32_t* out,
                     size_t pitch) {
    for (int y = 0; y < 200; ++y) {
        const uint8_t* from = video + y * 320;
        uint32_t* to = out + y * pitch;
        for (int x = 0; x < 320; ++x) to[x] = table[from[x]];
    }
}
