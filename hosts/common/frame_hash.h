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
