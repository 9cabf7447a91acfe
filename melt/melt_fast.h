// The melt pass at the machine's speed: the generator's serial chain broken
// by jump-ahead, and the pass vectorised. Only where the program runs on the
// modelled PC on x86-64, which can reach its frames as plain memory.
#pragma once

#include <cstdint>

#include "melt/melt.h"

// k steps of the generator from seed s give a * s + c (mod 2^32).
struct GeneratorJump {
    uint32_t a, c;
};

// Doing `first` and then `second`.
constexpr GeneratorJump chain_jumps(GeneratorJump first, GeneratorJump second) {
    return GeneratorJump{second.a * first.a, second.a * first.c + second.c};
}

constexpr GeneratorJump generator_jump(uint32_t k) {
    GeneratorJump result{1, 0};
    GeneratorJump power{generator_multiplier, generator_increment};
    for (; k != 0; k >>= 1) {
        if (k & 1) result = chain_jumps(result, power);
        power = chain_jumps(power, power);
    }
    return result;
}

constexpr uint32_t apply_jump(GeneratorJump j, uint32_t seed) { return j.a * seed + j.c; }

// Jumps of 1, 2, 4, ... 2^31 steps.
struct GeneratorPowers {
    GeneratorJump of[32];
};
constexpr GeneratorPowers generator_powers = [] {
    GeneratorPowers p{};
    GeneratorJump power{generator_multiplier, generator_increment};
    for (GeneratorJump& jump : p.of) {
        jump = power;
        power = chain_jumps(power, power);
    }
    return p;
}();

// How many steps of the generator lead from seed `from` to seed `to`: the
// generator has full period, so there is exactly one such number below 2^32.
// A jump of 2^j steps keeps the low j bits of any seed and flips bit j, so
// the bits of the distance can be found from the lowest up.
constexpr uint32_t generator_distance(uint32_t from, uint32_t to) {
    uint32_t steps = 0;
    for (int bit = 0; bit < 32; ++bit) {
        const uint32_t differs = 0u - (((from ^ to) >> bit) & 1u);  // all ones or none, not a branch
        from = (apply_jump(generator_powers.of[bit], from) & differs) | (from & ~differs);
        steps |= differs & (uint32_t{1} << bit);
    }
    return steps;
}

// Two draws per pixel, melt_row_pixels in each of melt_rows rows.
constexpr uint32_t melt_pass_draws = 2u * melt_row_pixels * melt_rows;

constexpr GeneratorJump one_step_back = generator_jump(0xFFFFFFFFu);
constexpr GeneratorJump whole_melt_pass = generator_jump(melt_pass_draws);

// random_below(3) is 0 below the first threshold, 2 from the second on.
constexpr uint32_t first_threshold = 1431655766u;   // ceil(2^32 / 3)
constexpr uint32_t second_threshold = 2863311531u;  // ceil(2^33 / 3)
static_assert((uint64_t{first_threshold} * 3) >> 32 == 1);
static_assert(((uint64_t{first_threshold} - 1) * 3) >> 32 == 0);
static_assert((uint64_t{second_threshold} * 3) >> 32 == 2);
static_assert(((uint64_t{second_threshold} - 1) * 3) >> 32 == 1);

#if defined(__x86_64__)
void melt_pass_sse2();
void melt_pass_avx2();    // only where the CPU has AVX2
void melt_pass_avx512();  // only where it has AVX-512 (F, BW, VL)
#endif
#if defined(__wasm_simd128__)
void melt_pass_simd128();  // WebAssembly's 128-bit vectors (melt/melt_simd128.cpp)
#endif
