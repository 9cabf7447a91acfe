// The AVX2 melt pass decides random_below(3) from the high half of each
// first draw, and of each second draw less one (it computes the second draw
// without the generator's increment). For a few draws next to the thresholds,
// and for 0, whose less one wraps to the top, that can give a wrong answer;
// once the pass is over, the pixels that drew one are done again the
// straightforward way.
#pragma once

#include <cstdint>

#include "melt/melt_fast.h"

// The pass scales a draw's high half h to u = (192 h) >> 16, which lies in
// 0 .. 191 and steps up to 64 after h = 0x5555 and to 128 after h = 0xAAAA:
// below 64 it takes 0, from 128 on 2, between them 1.
constexpr uint32_t high_half_scale = 192;
constexpr uint32_t scaled_high_half(uint32_t draw) { return ((draw >> 16) * high_half_scale) >> 16; }
static_assert(scaled_high_half(first_threshold - 1) == 63 && scaled_high_half(first_threshold | 0xFFFFu) == 63);
static_assert(scaled_high_half((first_threshold | 0xFFFFu) + 1) == 64);
static_assert(scaled_high_half(second_threshold - 1) == 127 && scaled_high_half(second_threshold | 0xFFFFu) == 127);
static_assert(scaled_high_half((second_threshold | 0xFFFFu) + 1) == 128 && scaled_high_half(0xFFFFFFFFu) == 191);

// random_below(3) of a draw from its high half alone, as the pass takes it:
// 2 where u's top bit is set, else 1 where its bit 6 is.
constexpr uint16_t below_three_by_high_half(uint32_t draw) {
    const uint32_t u = scaled_high_half(draw);
    return (u & 0x80) ? 2 : (u & 0x40) ? 1 : 0;
}

// The draws for which that, from the draw or from the draw less one, can
// differ from random_below(3). Both ends are included.
struct DrawRange {
    uint32_t first, last;
};
constexpr DrawRange undecided_draws[] = {
    {0, 0},
    {first_threshold, (first_threshold | 0xFFFFu) + 1},
    {second_threshold, (second_threshold | 0xFFFFu) + 1},
};
constexpr uint32_t undecided_draw_count = [] {
    uint32_t n = 0;
    for (DrawRange r : undecided_draws) n += r.last - r.first + 1;
    return n;
}();

constexpr bool is_undecided(uint32_t draw) {
    for (DrawRange r : undecided_draws)
        if (draw >= r.first && draw <= r.last) return true;
    return false;
}

#if defined(__x86_64__) || defined(__wasm_simd128__)
// After a pass from `seed` that took every draw by its high half: does
// again, as the straightforward pass does them, the pixels with an
// undecided draw. Leaves random_seed changed. On x86-64 it needs AVX2 (the
// first call works out where the undecided draws lie on the generator's
// cycle).
void redo_undecided_pixels(uint32_t seed);
#endif
