// The melt phase: a jittered five-tap smoothing pass over the visible
// picture, and the pseudo-random generator that jitters it.
#pragma once

#include <cstdint>

#include "machine/fast_paths.h"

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
