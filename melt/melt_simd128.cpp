// The melt pass in WebAssembly's 128-bit vectors, 16 pixels a block, the way
// the AVX2 pass goes (melt/melt_fast.cpp): every draw by jump-ahead from the
// pass's seed, random_below(3) decided from the draws' high halves and the
// few undecided pixels done again afterwards (melt/undecided_draws.h), the
// second draw taken without the generator's increment, and the filter on a
// complemented snapshot kept in a ring of four rows.
//
// Without a byte blend by top bits, the ways are full masks from 16-bit
// comparisons of the high halves h: a draw goes one way on when h >= 5556h
// and two when h >= AAABh, which is where the scaled high half u = (192 h)
// >> 16 reaches 64 and 128, so the same draws are undecided.
#include "melt/melt_fast.h"

#if defined(__wasm_simd128__)

#include <wasm_simd128.h>

#include <cstdint>

#include "machine/frames.h"
#include "machine/platform.h"
#include "machine/screen.h"
#include "melt/melt.h"
#include "melt/melt_row_walk.h"
#include "melt/undecided_draws.h"

namespace {

constexpr uint16_t one_way_from = 0x5556;   // the high half where u reaches 64
constexpr uint16_t two_ways_from = 0xAAAB;  // and where it reaches 128
static_assert(scaled_high_half(uint32_t{one_way_from} << 16) == 64 &&
              scaled_high_half((uint32_t{one_way_from} << 16) - 1) == 63);
static_assert(scaled_high_half(uint32_t{two_ways_from} << 16) == 128 &&
              scaled_high_half((uint32_t{two_ways_from} << 16) - 1) == 127);

#define SIMD_INLINE __attribute__((always_inline)) inline

struct Jump {
    v128_t a, c;
};

Jump jump_simd(GeneratorJump j) { return Jump{wasm_i32x4_splat(static_cast<int32_t>(j.a)), wasm_i32x4_splat(static_cast<int32_t>(j.c))}; }

// Lane q of part v holds the first draw of pixel 4v + q of the block, with
// its top bit flipped (as in the SSE2 pass: that commutes with every jump,
// whose multipliers are odd, and with the multiply that gives the second
// draw). An arithmetic shift by 16 then gives each draw's high half h with
// its top bit flipped, which signed 16-bit comparisons order as h; packing
// vectors 0 and 1, and 2 and 3, to 16 bits and the comparisons' masks to bytes
// puts pixels 0..15 in order.
struct Seeds {
    v128_t x0, x1, x2, x3;
};

constexpr uint32_t top_bit = 0x80000000u;

SIMD_INLINE v128_t step(v128_t s, const Jump& j) { return wasm_i32x4_add(wasm_i32x4_mul(s, j.a), j.c); }

SIMD_INLINE Seeds advance(const Seeds& s, const Jump& j) {
    return Seeds{step(s.x0, j), step(s.x1, j), step(s.x2, j), step(s.x3, j)};
}

SIMD_INLINE v128_t high_halves(v128_t a, v128_t b) {
    return wasm_i16x8_narrow_i32x4(wasm_i32x4_shr(a, 16), wasm_i32x4_shr(b, 16));
}

struct Ways {
    v128_t one, two;  // all ones where the pixel goes at least one way on, and two
};

// h >= from, as signed comparisons of the flipped halves.
constexpr int16_t flipped_less_one(uint16_t from) { return static_cast<int16_t>((from ^ 0x8000) - 1); }

SIMD_INLINE Ways ways(v128_t h01, v128_t h23) {
    const v128_t one = wasm_i16x8_splat(flipped_less_one(one_way_from));
    const v128_t two = wasm_i16x8_splat(flipped_less_one(two_ways_from));
    return Ways{wasm_i8x16_narrow_i16x8(wasm_i16x8_gt(h01, one), wasm_i16x8_gt(h23, one)),
                wasm_i8x16_narrow_i16x8(wasm_i16x8_gt(h01, two), wasm_i16x8_gt(h23, two))};
}

SIMD_INLINE v128_t load(const uint8_t* p) { return wasm_v128_load(p); }

// Where the mask is set, b; elsewhere a.
SIMD_INLINE v128_t pick(v128_t a, v128_t b, v128_t mask) { return wasm_v128_bitselect(b, a, mask); }

// The filter on complements, the steps of filtered_avx2 in WebAssembly's
// operations (each vector width has its own intrinsics, so each spells them).
SIMD_INLINE v128_t filtered(v128_t c_, v128_t w_, v128_t e_, v128_t n_, v128_t s_) {
    const v128_t one = wasm_i8x16_splat(1);
    const v128_t both_odd = wasm_v128_and(wasm_v128_and(wasm_v128_xor(w_, e_), wasm_v128_xor(n_, s_)), one);
    const v128_t q_ = wasm_u8x16_avgr(wasm_u8x16_avgr(w_, e_), wasm_i8x16_sub(wasm_u8x16_avgr(n_, s_), both_odd));
    return wasm_i8x16_sub(one, wasm_u8x16_avgr(c_, q_));
}

SIMD_INLINE void filter_block(const uint8_t* n_, const uint8_t* h_, const uint8_t* s_, uint8_t* v, const Seeds& s,
                              v128_t multiplier) {
    const Ways across = ways(high_halves(s.x0, s.x1), high_halves(s.x2, s.x3));
    const Ways down = ways(high_halves(wasm_i32x4_mul(s.x0, multiplier), wasm_i32x4_mul(s.x1, multiplier)),
                           high_halves(wasm_i32x4_mul(s.x2, multiplier), wasm_i32x4_mul(s.x3, multiplier)));
    const v128_t west = load(h_ - 1), east = load(h_ + 1);
    const v128_t north = load(n_), south = load(s_);
    const v128_t tap_north = pick(pick(load(n_ - 1), north, across.one), load(n_ + 1), across.two);
    const v128_t tap_here = pick(pick(west, load(h_), across.one), east, across.two);
    const v128_t tap_south = pick(pick(load(s_ - 1), south, across.one), load(s_ + 1), across.two);
    const v128_t tap = pick(pick(tap_north, tap_here, down.one), tap_south, down.two);
    wasm_v128_store(v, filtered(tap, west, east, north, south));
}

SIMD_INLINE void snapshot_block(const uint8_t* from, uint8_t* ring, uint8_t* work) {
    const v128_t bytes = load(from);
    wasm_v128_store(ring, wasm_v128_not(bytes));
    wasm_v128_store(work, bytes);
}

// Four rows of the complemented snapshot, pixel 0 at byte 16.
constexpr int ring_row = 352;
alignas(16) uint8_t complement_ring[4][ring_row];

// The kernel for the row walk (melt/melt_row_walk.h). The snapshot's
// stores into the work frame are those of the blocks, whose bytes are
// loaded once for both.
struct Simd128Pass {
    static constexpr int block = 16;
    static constexpr bool skewed_work_stores = false;
    using Seeds = ::Seeds;
    using Jump = ::Jump;
    static uint32_t lane_seed(const uint32_t* first, uint32_t part, uint32_t lane) {
        return first[4 * part + lane] ^ top_bit;
    }
    static void load_seeds(Seeds& s, const uint32_t (*lanes)[block / 4]) {
        s = Seeds{wasm_v128_load(lanes[0]), wasm_v128_load(lanes[1]), wasm_v128_load(lanes[2]),
                  wasm_v128_load(lanes[3])};
    }
    static void make_jump(Jump& j, GeneratorJump g) { j = jump_simd(g); }
    SIMD_INLINE static void advance(Seeds& s, const Jump& j) { s = ::advance(s, j); }
    SIMD_INLINE static void filter(const uint8_t* n_, const uint8_t* h_, const uint8_t* s_, uint8_t* v,
                                   const Seeds& s) {
        filter_block(n_, h_, s_, v, s, wasm_i32x4_splat(static_cast<int32_t>(generator_multiplier)));
    }
    SIMD_INLINE static void snapshot(const uint8_t* from, uint8_t* ring, const uint8_t*, uint8_t* copy_to) {
        snapshot_block(from, ring, copy_to);
    }
    static uint8_t* ring_row(int y) { return complement_ring[y & 3] + 16; }
};

}  // namespace

// As melt_pass_avx2, sixteen pixels a block.
void melt_pass_simd128() {
    if (melt_frames_overlap()) {
        melt_pass_reference();
        return;
    }
    walk_melt_rows<Simd128Pass>();
}

#undef SIMD_INLINE

#endif
