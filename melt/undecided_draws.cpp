#include "melt/undecided_draws.h"

#if defined(__x86_64__) || defined(__wasm_simd128__)

#include <vector>

#include "machine/frames.h"
#include "machine/platform.h"
#include "machine/screen.h"
#include "melt/melt.h"

namespace {

// Where the undecided draws lie on the generator's cycle, in steps from
// seed 0, grouped by the stretch of 2^17 steps they fall in: the draws of a
// pass lie in at most two stretches.
constexpr int stretch_bits = 17;
static_assert(melt_pass_draws <= (uint32_t{1} << stretch_bits));
constexpr uint32_t stretches = uint32_t{1} << (32 - stretch_bits);

struct UndecidedDraw {
    uint32_t position, draw;
};
struct UndecidedPositions {
    uint32_t stretch_start[stretches + 1];  // where each stretch's draws start in `draws`
    UndecidedDraw draws[undecided_draw_count];
};
UndecidedPositions undecided_positions;

// generator_distance from 0 to each of `draws`, worked on all of them one
// bit at a time, which the compiler vectorises.
constexpr uint32_t padded_count = (undecided_draw_count + 7) / 8 * 8;

#if defined(__x86_64__)
#define DISTANCES_TARGET __attribute__((target("avx2")))
#else
#define DISTANCES_TARGET
#endif

DISTANCES_TARGET void distances_from_zero(const uint32_t* __restrict draws,
                                                         uint32_t* __restrict steps,
                                                         uint32_t* __restrict from) {
    for (uint32_t i = 0; i < padded_count; ++i) steps[i] = from[i] = 0;
    for (int bit = 0; bit < 32; ++bit) {
        const GeneratorJump power = generator_powers.of[bit];
        for (uint32_t i = 0; i < padded_count; ++i) {
            const uint32_t differs = 0u - (((from[i] ^ draws[i]) >> bit) & 1u);
            from[i] = (from[i] & ~differs) | (apply_jump(power, from[i]) & differs);
            steps[i] |= differs & (uint32_t{1} << bit);
        }
    }
}

void find_undecided_positions() {
    std::vector<uint32_t> draws(padded_count), steps(padded_count), from(padded_count);
    uint32_t n = 0;
    for (DrawRange r : undecided_draws)
        for (uint64_t d = r.first; d <= r.last; ++d) draws[n++] = static_cast<uint32_t>(d);
    distances_from_zero(draws.data(), steps.data(), from.data());

    UndecidedPositions& p = undecided_positions;
    for (uint32_t i = 0; i < undecided_draw_count; ++i) ++p.stretch_start[(steps[i] >> stretch_bits) + 1];
    for (uint32_t s = 0; s < stretches; ++s) p.stretch_start[s + 1] += p.stretch_start[s];
    std::vector<uint32_t> next(p.stretch_start, p.stretch_start + stretches);
    for (uint32_t i = 0; i < undecided_draw_count; ++i)
        p.draws[next[steps[i] >> stretch_bits]++] = UndecidedDraw{steps[i], draws[i]};
}

const UndecidedPositions& positions() {
    static const bool found = (find_undecided_positions(), true);
    (void)found;
    return undecided_positions;
}

constexpr GeneratorJump two_steps_back = generator_jump(0xFFFFFFFEu);

// The pixel whose first (k odd) or second draw is draw k of the pass, and
// which drew `draw` there, done as the straightforward pass does it.
void redo_pixel(uint32_t k, uint32_t draw) {
    const uint32_t p = (k - 1) / 2;  // counted as the straightforward pass goes
    random_seed = apply_jump(k % 2 ? one_step_back : two_steps_back, draw);
    const int rx = random_below(3);
    const int ry = random_below(3);
    const int x = 1 + static_cast<int>(p % melt_row_pixels), y = 1 + static_cast<int>(p / melt_row_pixels);
    const uint8_t* w = mem_segment_bytes(work_frame.segment);
    const int at = y * screen_width + x;
    const int c = w[(y + ry - 1) * screen_width + x + rx - 1];
    const int sum = 4 * c + w[at - 1] + w[at - screen_width] + w[at + 1] + w[at + screen_width] + 16;
    mem_segment_bytes(video_memory.segment)[at] = static_cast<uint8_t>(sum >> 3);
}

// Where the seed after the last pass lies: the next pass usually starts there.
uint32_t seed_after_last_pass = 0, its_position = 0;  // seed 0 lies at 0

}  // namespace

void redo_undecided_pixels(uint32_t seed) {
    const UndecidedPositions& p = positions();
    // Draw k of the pass lies at start + k.
    const uint32_t start = seed == seed_after_last_pass ? its_position : generator_distance(0, seed);
    seed_after_last_pass = apply_jump(whole_melt_pass, seed);
    its_position = start + melt_pass_draws;
    const uint32_t first = (start + 1) >> stretch_bits, last = (start + melt_pass_draws) >> stretch_bits;
    for (uint32_t s = first;; s = (s + 1) % stretches) {
        for (uint32_t i = p.stretch_start[s]; i < p.stretch_start[s + 1]; ++i) {
            const uint32_t k = p.draws[i].position - start;
            if (k >= 1 && k <= melt_pass_draws) redo_pixel(k, p.draws[i].draw);
        }
        if (s == last) break;
    }
}

#endif
