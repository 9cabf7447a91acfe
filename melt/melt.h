// The melt phase: a jittered five-tap smoothing pass over the visible
// picture, and the pseudo-random generator that jitters it.
#pragma once

#include <cstdint>

extern uint32_t random_seed;

uint16_t random_below(uint16_t n);
// One pass as the program runs it: the fast pass where this machine has one.
void melt_pass();
// The straightforward pass, pixel by pixel; the fast one must match it bit
// for bit, generator state included.
void melt_pass_reference();
