// The melt pass at the machine's speed: the generator's serial chain broken
// by jump-ahead, and the pass vectorised. Only where the program runs on the
// modelled PC on x86-64, which can reach its frames as plain memory.
#pragma once

#include <cstdint>

constexpr uint32_t generator_multiplier = 134775813u;
constexpr uint32_t generator_increment = 1u;

// k steps of the generator from seed s give a * s + c (mod 2^32).
struct GeneratorJump {
    uint32_t a, c;
};

// Doing `first` and then `second`.
constexpr GeneratorJump then(GeneratorJump first, GeneratorJump second) {
    return GeneratorJump{second.a * first.a, second.a * first.c + second.c};
}

constexpr GeneratorJump generator_jump(uint32_t k) {
    GeneratorJump result{1, 0};
    GeneratorJump power{generator_multiplier, generator_increment};
    for (; k != 0; k >>= 1) {
        if (k & 1) result = then(result, power);
        power = then(power, power);
    }
    return result;
}

constexpr uint32_t apply(GeneratorJump j, uint32_t seed) { return j.a * seed + j.c; }

// Two draws per pixel, 318 pixels in each of 198 rows.
constexpr int melt_row_pixels = 318;
constexpr int melt_rows = 198;
constexpr uint32_t melt_pass_draws = 2u * melt_row_pixels * melt_rows;

#if defined(__x86_64__)
void melt_pass_sse2();
void melt_pass_avx2();  // only where the CPU has AVX2
#endif
