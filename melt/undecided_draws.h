// The AVX2 melt pass decides random_below(3) from the high half of each
// first draw, and of each second draw less one (it computes the second draw
// without the generator's increment). For a few draws next to the thresholds,
// and for 0, whose less one wraps to the top, that can give a wrong answer;
// once the pass is over, the pixels that drew one are done again the
// straightforward way.
#pragma once

#include <cstdint>

#include "melt/melt_fast.h"

constexpr uint32_t first_threshold_high = first_threshold >> 16;
constexpr uint32_t second_threshold_high = second_threshold >> 16;

// random_below(3) of a draw from its high half alone, as the pass takes it.
constexpr uint16_t below_three_by_high_half(uint32_t draw) {
    const uint32_t high = draw >> 16;
    return high < first_threshold_high ? 0 : high > second_threshold_high ? 2 : 1;
}

// The draws for which that, from the draw or from the draw less one, can
// differ from random_below(3). Both ends are included.
struct DrawRange {
    uint32_t first, last;
};
constexpr DrawRange undecided_draws[] = {
    {0, 0},
    {first_threshold & 0xFFFF0000u, first_threshold - 1},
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

#if defined(__x86_64__)
// After a pass from `seed` that took every draw by its high half: does
// again, as the straightforward pass does them, the pixels with an
// undecided draw. Leaves random_seed changed. Needs AVX2 (the first call
// works out where the undecided draws lie on the generator's cycle).
void redo_undecided_pixels(uint32_t seed);
#endif
