// Turning the picture into true colour for a screen: a 256-entry table
// built from the DAC, then one table lookup per pixel.
#pragma once

#include <cstddef>
#include <cstdint>

// 0xFFRRGGBB for each index, a 6-bit level l shown as (l << 2) | (l >> 4).
void build_dac_table(const uint8_t (*dac)[3], uint32_t table[256]);

// Converts the 320x200 picture; rows of the output are pitch pixels apart.
// The output must not overlap the picture or the table.
void convert_picture(const uint8_t* video, const uint32_t table[256], uint32_t* out,
                     size_t pitch);

// The same, entry by entry and pixel by pixel: what the two above must match.
void build_dac_table_reference(const uint8_t (*dac)[3], uint32_t table[256]);
void convert_picture_reference(const uint8_t* video, const uint32_t table[256], uint32_t* out,
                               size_t pitch);
