// The melt phase: a jittered five-tap smoothing pass over the visible
// picture, and the pseudo-random generator that jitters it.
#pragma once

#include <cstdint>

#include "machine/fast_paths.h"
#include "machine/screen.h"

// The generator: each step takes the seed to seed * multiplier + increment,
// modulo 2^32.
constexpr uint32_t generator_multiplier = 134775813u;
constexpr uint32_t generator_increment = 1u;

// The pass filters every pixel but the picture's border: columns
// 1..melt_row_pixels of rows 1..melt_rows.
constexpr int melt_row_pixels = screen_width - 2;
constexpr int melt_rows = screen_height - 2;

extern uint32_t random_seed;

uint16_t random_below(uint16_t n);

// The straightforward pass, pixel by pixel; a fast one must match it bit
// for bit, generator state included.
void melt_pass_reference();

#if defined(RIBBONMELT_REAL_DOS)
inline void melt_pass() { melt_pass_reference(); }
#else
inline void melt_pass() { fast_paths.melt_pass(); }
#endif
