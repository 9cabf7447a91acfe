// The melt pass, vectorised. Every pixel's two draws from the generator are
// computed directly from the seed at the start of the pass by jump-ahead, so
// that 8 or 16 pixels are done at once; random_below(3) becomes two
// comparisons of the seed with the thresholds where the result steps up.
//
// Seeds are kept with the top bit flipped so that signed comparisons order
// them as unsigned numbers. Flipping the top bit commutes with the
// generator's step, because every multiplier a of a jump is odd:
// a * (s + 2^31) + c = a * s + c + 2^31 (mod 2^32).
#include "melt/melt_fast.h"

#if RIBBONMELT_FAST_MELT

#include <immintrin.h>

#include "driver/driver.h"
#include "machine/frames.h"
#include "machine/platform.h"
#include "melt/melt.h"

namespace {

constexpr uint32_t top_bit = 0x80000000u;
// random_below(3) is 0 below the first threshold, 2 from the second on.
constexpr uint32_t first_threshold = 1431655766u;   // ceil(2^32 / 3)
constexpr uint32_t second_threshold = 2863311531u;  // ceil(2^33 / 3)
static_assert((uint64_t{first_threshold} * 3) >> 32 == 1);
static_assert(((uint64_t{first_threshold} - 1) * 3) >> 32 == 0);
static_assert((uint64_t{second_threshold} * 3) >> 32 == 2);
static_assert(((uint64_t{second_threshold} - 1) * 3) >> 32 == 1);
// With the top bit flipped: draw 0 when seed < below_first, draw 2 when
// seed > from_second_less_one.
constexpr int32_t below_first = static_cast<int32_t>(first_threshold ^ top_bit);
constexpr int32_t from_second_less_one = static_cast<int32_t>((second_threshold ^ top_bit) - 1);

constexpr int row = 320;

uint8_t* video_bytes() { return machine_memory + mem_linear(video_memory.segment, 0); }
uint8_t* work_bytes() { return machine_memory + mem_linear(work_frame.segment, 0); }

// The flipped seed after `draw` further draws from seed s.
uint32_t flipped_seed(uint32_t s, uint32_t draw) { return apply(generator_jump(draw), s) ^ top_bit; }

// --- SSE2: 8 pixels a block ------------------------------------------------

inline __m128i mullo_sse2(__m128i a, __m128i b, __m128i b_odd) {
    __m128i even = _mm_mul_epu32(a, b);
    __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), b_odd);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

struct JumpSse2 {
    __m128i a, a_odd, c;
    explicit JumpSse2(GeneratorJump j)
        : a(_mm_set1_epi32(static_cast<int32_t>(j.a))),
          a_odd(_mm_srli_epi64(a, 32)),
          c(_mm_set1_epi32(static_cast<int32_t>(j.c))) {}
    __m128i operator()(__m128i s) const { return _mm_add_epi32(mullo_sse2(s, a, a_odd), c); }
};

// Seeds of one block: lanes hold pixels 0..3 (lo) and 4..7 (hi) of the
// block, for the horizontal (x) and the vertical (y) draw.
struct SeedsSse2 {
    __m128i x_lo, x_hi, y_lo, y_hi;
};

inline SeedsSse2 advance(const SeedsSse2& s, const JumpSse2& j) {
    return SeedsSse2{j(s.x_lo), j(s.x_hi), j(s.y_lo), j(s.y_hi)};
}

inline __m128i load8_sse2(const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}

inline __m128i select_sse2(__m128i mask, __m128i if_set, __m128i otherwise) {
    return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, otherwise));
}

inline void block_sse2(const uint8_t* w, uint8_t* v, const SeedsSse2& s) {
    const __m128i first = _mm_set1_epi32(below_first);
    const __m128i second = _mm_set1_epi32(from_second_less_one);
    __m128i left = _mm_packs_epi32(_mm_cmpgt_epi32(first, s.x_lo), _mm_cmpgt_epi32(first, s.x_hi));
    __m128i right = _mm_packs_epi32(_mm_cmpgt_epi32(s.x_lo, second), _mm_cmpgt_epi32(s.x_hi, second));
    __m128i up = _mm_packs_epi32(_mm_cmpgt_epi32(first, s.y_lo), _mm_cmpgt_epi32(first, s.y_hi));
    __m128i down = _mm_packs_epi32(_mm_cmpgt_epi32(s.y_lo, second), _mm_cmpgt_epi32(s.y_hi, second));
    auto across = [&](const uint8_t* p, __m128i* centre_out) {
        __m128i l = load8_sse2(p - 1), c = load8_sse2(p), r = load8_sse2(p + 1);
        if (centre_out) *centre_out = c;
        return select_sse2(right, r, select_sse2(left, l, c));
    };
    __m128i above, below;
    __m128i tap_above = across(w - row, &above);
    __m128i tap_here = across(w, nullptr);
    __m128i tap_below = across(w + row, &below);
    __m128i tap = select_sse2(down, tap_below, select_sse2(up, tap_above, tap_here));
    __m128i sum = _mm_add_epi16(_mm_slli_epi16(tap, 2), _mm_add_epi16(load8_sse2(w - 1), load8_sse2(w + 1)));
    sum = _mm_add_epi16(sum, _mm_add_epi16(above, below));
    sum = _mm_add_epi16(sum, _mm_set1_epi16(16));
    __m128i value = _mm_and_si128(_mm_srli_epi16(sum, 3), _mm_set1_epi16(0xFF));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_packus_epi16(value, _mm_setzero_si128()));
}

inline void copy_row_sse2(const uint8_t* from, uint8_t* to) {
    for (int i = 0; i < row; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
}

// --- AVX2: 16 pixels a block -----------------------------------------------

struct JumpAvx2 {
    __m256i a, c;
};

__attribute__((target("avx2"))) inline JumpAvx2 jump_avx2(GeneratorJump j) {
    return JumpAvx2{_mm256_set1_epi32(static_cast<int32_t>(j.a)), _mm256_set1_epi32(static_cast<int32_t>(j.c))};
}

// Lanes of lo hold pixels 0..3 and 8..11 of the block, lanes of hi pixels
// 4..7 and 12..15: packing lo with hi then gives pixels 0..15 in order.
struct SeedsAvx2 {
    __m256i x_lo, x_hi, y_lo, y_hi;
};

__attribute__((target("avx2"))) inline __m256i step_avx2(__m256i s, const JumpAvx2& j) {
    return _mm256_add_epi32(_mm256_mullo_epi32(s, j.a), j.c);
}

__attribute__((target("avx2"))) inline SeedsAvx2 advance(const SeedsAvx2& s, const JumpAvx2& j) {
    return SeedsAvx2{step_avx2(s.x_lo, j), step_avx2(s.x_hi, j), step_avx2(s.y_lo, j), step_avx2(s.y_hi, j)};
}

__attribute__((target("avx2"))) inline __m256i load8_lanes(const uint32_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline __m256i load16_avx2(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) inline void block_avx2(const uint8_t* w, uint8_t* v, const SeedsAvx2& s) {
    const __m256i first = _mm256_set1_epi32(below_first);
    const __m256i second = _mm256_set1_epi32(from_second_less_one);
    __m256i left = _mm256_packs_epi32(_mm256_cmpgt_epi32(first, s.x_lo), _mm256_cmpgt_epi32(first, s.x_hi));
    __m256i right = _mm256_packs_epi32(_mm256_cmpgt_epi32(s.x_lo, second), _mm256_cmpgt_epi32(s.x_hi, second));
    __m256i up = _mm256_packs_epi32(_mm256_cmpgt_epi32(first, s.y_lo), _mm256_cmpgt_epi32(first, s.y_hi));
    __m256i down = _mm256_packs_epi32(_mm256_cmpgt_epi32(s.y_lo, second), _mm256_cmpgt_epi32(s.y_hi, second));
    __m256i above = load16_avx2(w - row), below = load16_avx2(w + row);
    auto across = [&](const uint8_t* p, __m256i c) __attribute__((target("avx2"))) {
        return _mm256_blendv_epi8(_mm256_blendv_epi8(c, load16_avx2(p - 1), left), load16_avx2(p + 1), right);
    };
    __m256i tap_above = across(w - row, above);
    __m256i tap_here = across(w, load16_avx2(w));
    __m256i tap_below = across(w + row, below);
    __m256i tap = _mm256_blendv_epi8(_mm256_blendv_epi8(tap_here, tap_above, up), tap_below, down);
    __m256i sum = _mm256_add_epi16(_mm256_slli_epi16(tap, 2), _mm256_add_epi16(load16_avx2(w - 1), load16_avx2(w + 1)));
    sum = _mm256_add_epi16(sum, _mm256_add_epi16(above, below));
    sum = _mm256_add_epi16(sum, _mm256_set1_epi16(16));
    __m256i value = _mm256_and_si256(_mm256_srli_epi16(sum, 3), _mm256_set1_epi16(0xFF));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v),
                     _mm_packus_epi16(_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1)));
}

__attribute__((target("avx2"))) inline void copy_row_avx2(const uint8_t* from, uint8_t* to) {
    for (int i = 0; i < row; i += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)));
}

int avx2_state = -1;  // unknown until first asked

}  // namespace

bool melt_fast_enabled = true;

// Row y is filtered once rows y - 1 .. y + 1 are in the snapshot, and before
// row y + 1 of video memory is overwritten; so the snapshot is taken a row
// ahead of the filter, while the rows are still in the cache. A row's 318
// pixels are done in blocks from x = 1; the last block is placed to end at
// x = 318, overlapping the one before, and gets its own seeds.

void melt_pass_sse2() {
    constexpr int block = 8;
    constexpr int full_blocks = melt_row_pixels / block;  // x = 1 .. 312
    constexpr int last_x = melt_row_pixels - block + 1;   // x = 311 .. 318
    const uint8_t* from = video_bytes();
    uint8_t* w = work_bytes();
    uint8_t* v = video_bytes();
    const uint32_t seed = random_seed;

    alignas(16) uint32_t lanes[4][4];
    for (uint32_t i = 0; i < 4; ++i) {
        lanes[0][i] = flipped_seed(seed, 2 * i + 1);
        lanes[1][i] = flipped_seed(seed, 2 * (i + 4) + 1);
        lanes[2][i] = flipped_seed(seed, 2 * i + 2);
        lanes[3][i] = flipped_seed(seed, 2 * (i + 4) + 2);
    }
    auto load = [](const uint32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); };
    SeedsSse2 row_start{load(lanes[0]), load(lanes[1]), load(lanes[2]), load(lanes[3])};
    const JumpSse2 next_block(generator_jump(2 * block));
    const JumpSse2 to_last(generator_jump(2 * (last_x - 1)));
    const JumpSse2 next_row(generator_jump(2 * melt_row_pixels));

    copy_row_sse2(from, w);
    copy_row_sse2(from + row, w + row);
    for (int y = 1; y <= melt_rows; ++y) {
        copy_row_sse2(from + (y + 1) * row, w + (y + 1) * row);
        SeedsSse2 s = row_start;
        int at = y * row + 1;
        for (int k = 0; k < full_blocks; ++k, at += block) {
            block_sse2(w + at, v + at, s);
            s = advance(s, next_block);
        }
        at = y * row + last_x;
        block_sse2(w + at, v + at, advance(row_start, to_last));
        row_start = advance(row_start, next_row);
    }
    random_seed = apply(generator_jump(melt_pass_draws), seed);
}

__attribute__((target("avx2"))) void melt_pass_avx2() {
    constexpr int block = 16;
    constexpr int full_blocks = melt_row_pixels / block;  // x = 1 .. 304
    constexpr int last_x = melt_row_pixels - block + 1;   // x = 303 .. 318
    const uint8_t* from = video_bytes();
    uint8_t* w = work_bytes();
    uint8_t* v = video_bytes();
    const uint32_t seed = random_seed;

    alignas(32) uint32_t lanes[4][8];
    for (uint32_t i = 0; i < 8; ++i) {
        uint32_t lo = i < 4 ? i : i + 4;  // pixels 0..3, 8..11
        uint32_t hi = lo + 4;             // pixels 4..7, 12..15
        lanes[0][i] = flipped_seed(seed, 2 * lo + 1);
        lanes[1][i] = flipped_seed(seed, 2 * hi + 1);
        lanes[2][i] = flipped_seed(seed, 2 * lo + 2);
        lanes[3][i] = flipped_seed(seed, 2 * hi + 2);
    }
    SeedsAvx2 row_start{load8_lanes(lanes[0]), load8_lanes(lanes[1]), load8_lanes(lanes[2]), load8_lanes(lanes[3])};
    const JumpAvx2 next_block = jump_avx2(generator_jump(2 * block));
    const JumpAvx2 to_last = jump_avx2(generator_jump(2 * (last_x - 1)));
    const JumpAvx2 next_row = jump_avx2(generator_jump(2 * melt_row_pixels));

    copy_row_avx2(from, w);
    copy_row_avx2(from + row, w + row);
    for (int y = 1; y <= melt_rows; ++y) {
        copy_row_avx2(from + (y + 1) * row, w + (y + 1) * row);
        SeedsAvx2 s = row_start;
        int at = y * row + 1;
        for (int k = 0; k < full_blocks; ++k, at += block) {
            block_avx2(w + at, v + at, s);
            s = advance(s, next_block);
        }
        at = y * row + last_x;
        block_avx2(w + at, v + at, advance(row_start, to_last));
        row_start = advance(row_start, next_row);
    }
    random_seed = apply(generator_jump(melt_pass_draws), seed);
}

bool melt_avx2_available() {
    if (avx2_state < 0) {
        __builtin_cpu_init();
        avx2_state = __builtin_cpu_supports("avx2") ? 1 : 0;
    }
    return avx2_state == 1;
}

void melt_pass_fast() {
    if (melt_avx2_available())
        melt_pass_avx2();
    else
        melt_pass_sse2();
}

#endif
