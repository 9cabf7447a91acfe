// A running hash over the frames a run shows, so that two builds of the
// program can be compared frame by frame over long runs without keeping the
// frames.
#pragma once

#include <cstdint>

#include "machine/screen.h"

constexpr uint64_t frame_hash_start = 0xCBF29CE484222325ull;

// Folds the whole 64 KB video window into h, eight bytes at a time.
inline uint64_t hash_frame(uint64_t h, const uint8_t* video) {
    for (uint32_t i = 0; i < frame_bytes; i += 8) {
        uint64_t w = 0;
        for (int k = 7; k >= 0; --k) w = (w << 8) | video[i + k];
        h = (h ^ w) * 0x100000001B3ull;
        h ^= h >> 31;
    }
    return h;
}

// The DAC's 768 levels (r g b for each index) hashed as a frame: at the start
// of a 64 KB window that is zero beyond them.
inline uint64_t hash_dac(const uint8_t (*dac)[3]) {
    static uint8_t window[frame_bytes];
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k) window[i * 3 + k] = dac[i][k];
    return hash_frame(frame_hash_start, window);
}

// The smaller hash the DOS test program writes for every frame it shows
// (it has no room for the other): the video window's 16,384 little-endian
// 32-bit words folded in from the first, one step a word.
constexpr uint32_t frame_hash32_start = 2166136261u;
constexpr uint32_t frame_hash32_step(uint32_t h, uint32_t word) { return (h ^ word) * 16777619u; }
