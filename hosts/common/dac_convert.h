// Turning the picture into true colour for a screen: a 256-entry table
// built from the DAC, then one table lookup per pixel.
#pragma once

#include <cstddef>
#include <cstdint>

// 6-bit DAC level to 8-bit colour, spreading 0..63 over 0..255.
inline uint8_t dac_level_to_8bit(uint8_t level) {
    return static_cast<uint8_t>((level << 2) | (level >> 4));
}

// 0xFFRRGGBB for each index, a 6-bit level l shown as (l << 2) | (l >> 4).
void build_dac_table(const uint8_t (*dac)[3], uint32_t table[256]);

// Converts the 320x200 picture; rows of the output are pitch pixels apart.
// The output must not overlap the picture or the table. Pixel by pixel: one
// table load and one store each, about a pixel a cycle (reading eight
// indices at once, vectors of four lookups and AVX2 gathers measured no
// faster, so it has no fast version).
void convert_picture(const uint8_t* video, const uint32_t table[256], uint32_t* out, size_t pitch);
