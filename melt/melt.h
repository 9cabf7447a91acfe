// The melt phase: a jittered five-tap smoothing pass over the visible
// picture, and the pseudo-random generator that jitters it.
#pragma once

#include <cstdint>

extern uint32_t random_seed;

uint16_t random_below(uint16_t n);
void melt_pass();
