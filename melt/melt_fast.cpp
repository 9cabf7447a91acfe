// The melt pass, vectorised. Every pixel's two draws from the generator are
// computed directly from the seed at the start of the pass by jump-ahead, so
// that 16 (SSE2) or 32 (AVX2) pixels are done at once; random_below(3)
// becomes two comparisons of the seed with the thresholds where the result
// steps up.
//
// Seeds are kept with the top bit flipped so that signed comparisons order
// them as unsigned numbers. Flipping the top bit commutes with the
// generator's step, because every multiplier a of a jump is odd:
// a * (s + 2^31) + c = a * s + c + 2^31 (mod 2^32).
#include "melt/melt_fast.h"

#if defined(__x86_64__)

#include <immintrin.h>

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

uint8_t* video_bytes() { return mem_segment_bytes(video_memory.segment); }
uint8_t* work_bytes() { return mem_segment_bytes(work_frame.segment); }

// A work frame overlapping video memory (which the program never makes)
// would see the filter's writes, so such a pass goes the straightforward way.
bool frames_overlap() {
    uint32_t w = mem_linear(work_frame.segment, 0), v = mem_linear(video_memory.segment, 0);
    return (w > v ? w - v : v - w) < frame_bytes;
}

// The flipped seed after `draw` further draws from seed s.
uint32_t flipped_seed(uint32_t s, uint32_t draw) { return apply(generator_jump(draw), s) ^ top_bit; }

// --- SSE2: 16 pixels a block ----------------------------------------------
// The taps are chosen among whole bytes; the sums are then done in 16-bit
// lanes, the even pixels' and the odd pixels' apart, so that no byte needs
// moving across lanes.

#define SSE2_INLINE __attribute__((always_inline)) inline

SSE2_INLINE __m128i mullo_sse2(__m128i a, __m128i b, __m128i b_odd) {
    __m128i even = _mm_mul_epu32(a, b);
    __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), b_odd);
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

struct JumpSse2 {
    __m128i a, a_odd, c;
};

inline JumpSse2 jump_sse2(GeneratorJump j) {
    __m128i a = _mm_set1_epi32(static_cast<int32_t>(j.a));
    return JumpSse2{a, _mm_srli_epi64(a, 32), _mm_set1_epi32(static_cast<int32_t>(j.c))};
}

// Lane q of part v holds pixel 4v + q of the block.
struct SeedsSse2 {
    __m128i x0, x1, x2, x3, y0, y1, y2, y3;
};

SSE2_INLINE __m128i step_sse2(__m128i s, const JumpSse2& j) {
    return _mm_add_epi32(mullo_sse2(s, j.a, j.a_odd), j.c);
}

SSE2_INLINE SeedsSse2 advance(const SeedsSse2& s, const JumpSse2& j) {
    return SeedsSse2{step_sse2(s.x0, j), step_sse2(s.x1, j), step_sse2(s.x2, j), step_sse2(s.x3, j),
                     step_sse2(s.y0, j), step_sse2(s.y1, j), step_sse2(s.y2, j), step_sse2(s.y3, j)};
}

SSE2_INLINE __m128i below_sse2(__m128i s0, __m128i s1, __m128i s2, __m128i s3) {
    const __m128i first = _mm_set1_epi32(below_first);
    return _mm_packs_epi16(_mm_packs_epi32(_mm_cmpgt_epi32(first, s0), _mm_cmpgt_epi32(first, s1)),
                           _mm_packs_epi32(_mm_cmpgt_epi32(first, s2), _mm_cmpgt_epi32(first, s3)));
}

SSE2_INLINE __m128i above_sse2(__m128i s0, __m128i s1, __m128i s2, __m128i s3) {
    const __m128i second = _mm_set1_epi32(from_second_less_one);
    return _mm_packs_epi16(_mm_packs_epi32(_mm_cmpgt_epi32(s0, second), _mm_cmpgt_epi32(s1, second)),
                           _mm_packs_epi32(_mm_cmpgt_epi32(s2, second), _mm_cmpgt_epi32(s3, second)));
}

SSE2_INLINE __m128i load16_sse2(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Where the mask byte is set, b; elsewhere a.
SSE2_INLINE __m128i pick_sse2(__m128i a, __m128i b, __m128i mask) {
    return _mm_or_si128(_mm_and_si128(mask, b), _mm_andnot_si128(mask, a));
}

SSE2_INLINE __m128i even_sse2(__m128i b) { return _mm_and_si128(b, _mm_set1_epi16(0x00FF)); }
SSE2_INLINE __m128i odd_sse2(__m128i b) { return _mm_srli_epi16(b, 8); }

SSE2_INLINE void block_sse2(const uint8_t* w, uint8_t* v, const SeedsSse2& s) {
    const __m128i left = below_sse2(s.x0, s.x1, s.x2, s.x3), right = above_sse2(s.x0, s.x1, s.x2, s.x3);
    const __m128i up = below_sse2(s.y0, s.y1, s.y2, s.y3), down = above_sse2(s.y0, s.y1, s.y2, s.y3);
    const __m128i west = load16_sse2(w - 1), east = load16_sse2(w + 1);
    const __m128i north = load16_sse2(w - row), south = load16_sse2(w + row);
    const __m128i tap_north = pick_sse2(pick_sse2(north, load16_sse2(w - row - 1), left), load16_sse2(w - row + 1), right);
    const __m128i tap_here = pick_sse2(pick_sse2(load16_sse2(w), west, left), east, right);
    const __m128i tap_south = pick_sse2(pick_sse2(south, load16_sse2(w + row - 1), left), load16_sse2(w + row + 1), right);
    const __m128i tap = pick_sse2(pick_sse2(tap_here, tap_north, up), tap_south, down);

    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i round = _mm_set1_epi16(16);
    __m128i sum_even = _mm_add_epi16(_mm_add_epi16(even_sse2(west), even_sse2(east)), _mm_add_epi16(even_sse2(north), even_sse2(south)));
    sum_even = _mm_add_epi16(_mm_add_epi16(sum_even, round), _mm_slli_epi16(even_sse2(tap), 2));
    __m128i sum_odd = _mm_add_epi16(_mm_add_epi16(odd_sse2(west), odd_sse2(east)), _mm_add_epi16(odd_sse2(north), odd_sse2(south)));
    sum_odd = _mm_add_epi16(_mm_add_epi16(sum_odd, round), _mm_slli_epi16(odd_sse2(tap), 2));
    // (sum >> 3) & 0xFF, in the low byte for even pixels and the high byte for odd ones.
    const __m128i value = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(sum_even, 3), low),
                                       _mm_andnot_si128(low, _mm_slli_epi16(sum_odd, 5)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), value);
}

SSE2_INLINE void copy_row_sse2(const uint8_t* from, uint8_t* to) {
    for (int i = 0; i < row; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
}

// --- AVX2: 32 pixels a block ----------------------------------------------
// The taps are chosen among whole bytes; the sums are then done in 16-bit
// lanes, the even pixels' and the odd pixels' apart, so that no byte needs
// moving across lanes.

struct JumpAvx2 {
    __m256i a, c;
};

__attribute__((target("avx2"))) inline JumpAvx2 jump_avx2(GeneratorJump j) {
    return JumpAvx2{_mm256_set1_epi32(static_cast<int32_t>(j.a)), _mm256_set1_epi32(static_cast<int32_t>(j.c))};
}

// Lane 4h + q of part v holds pixel 16h + 4v + q of the block: packing the
// four parts' comparisons down to bytes then gives pixels 0..31 in order.
// Only each pixel's first draw is kept; the second is one step on.
struct SeedsAvx2 {
    __m256i x0, x1, x2, x3;
};

constexpr uint32_t avx2_lane_pixel(uint32_t part, uint32_t lane) { return 16 * (lane / 4) + 4 * part + lane % 4; }

#define AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

AVX2_INLINE __m256i step_avx2(__m256i s, const JumpAvx2& j) {
    return _mm256_add_epi32(_mm256_mullo_epi32(s, j.a), j.c);
}

AVX2_INLINE SeedsAvx2 advance(const SeedsAvx2& s, const JumpAvx2& j) {
    return SeedsAvx2{step_avx2(s.x0, j), step_avx2(s.x1, j), step_avx2(s.x2, j), step_avx2(s.x3, j)};
}

AVX2_INLINE __m256i below_avx2(__m256i s0, __m256i s1, __m256i s2, __m256i s3) {
    const __m256i first = _mm256_set1_epi32(below_first);
    return _mm256_packs_epi16(_mm256_packs_epi32(_mm256_cmpgt_epi32(first, s0), _mm256_cmpgt_epi32(first, s1)),
                              _mm256_packs_epi32(_mm256_cmpgt_epi32(first, s2), _mm256_cmpgt_epi32(first, s3)));
}

AVX2_INLINE __m256i above_avx2(__m256i s0, __m256i s1, __m256i s2, __m256i s3) {
    const __m256i second = _mm256_set1_epi32(from_second_less_one);
    return _mm256_packs_epi16(_mm256_packs_epi32(_mm256_cmpgt_epi32(s0, second), _mm256_cmpgt_epi32(s1, second)),
                              _mm256_packs_epi32(_mm256_cmpgt_epi32(s2, second), _mm256_cmpgt_epi32(s3, second)));
}

AVX2_INLINE __m256i load_lanes_avx2(const uint32_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}

AVX2_INLINE __m256i load32_avx2(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Where the mask byte is set, b; elsewhere a. The masks are whole bytes.
AVX2_INLINE __m256i pick_avx2(__m256i a, __m256i b, __m256i mask) {
    return _mm256_blendv_epi8(a, b, mask);
}

AVX2_INLINE __m256i even_avx2(__m256i b) { return _mm256_and_si256(b, _mm256_set1_epi16(0x00FF)); }
AVX2_INLINE __m256i odd_avx2(__m256i b) { return _mm256_srli_epi16(b, 8); }

AVX2_INLINE void block_avx2(const uint8_t* w, uint8_t* v, const SeedsAvx2& s, const JumpAvx2& one) {
    const __m256i left = below_avx2(s.x0, s.x1, s.x2, s.x3), right = above_avx2(s.x0, s.x1, s.x2, s.x3);
    const __m256i y0 = step_avx2(s.x0, one), y1 = step_avx2(s.x1, one), y2 = step_avx2(s.x2, one),
                  y3 = step_avx2(s.x3, one);
    const __m256i up = below_avx2(y0, y1, y2, y3), down = above_avx2(y0, y1, y2, y3);
    const __m256i west = load32_avx2(w - 1), east = load32_avx2(w + 1);
    const __m256i north = load32_avx2(w - row), south = load32_avx2(w + row);
    const __m256i tap_north = pick_avx2(pick_avx2(north, load32_avx2(w - row - 1), left), load32_avx2(w - row + 1), right);
    const __m256i tap_here = pick_avx2(pick_avx2(load32_avx2(w), west, left), east, right);
    const __m256i tap_south = pick_avx2(pick_avx2(south, load32_avx2(w + row - 1), left), load32_avx2(w + row + 1), right);
    const __m256i tap = pick_avx2(pick_avx2(tap_here, tap_north, up), tap_south, down);

    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i round = _mm256_set1_epi16(16);
    __m256i sum_even = _mm256_add_epi16(_mm256_add_epi16(even_avx2(west), even_avx2(east)), _mm256_add_epi16(even_avx2(north), even_avx2(south)));
    sum_even = _mm256_add_epi16(_mm256_add_epi16(sum_even, round), _mm256_slli_epi16(even_avx2(tap), 2));
    __m256i sum_odd = _mm256_add_epi16(_mm256_add_epi16(odd_avx2(west), odd_avx2(east)), _mm256_add_epi16(odd_avx2(north), odd_avx2(south)));
    sum_odd = _mm256_add_epi16(_mm256_add_epi16(sum_odd, round), _mm256_slli_epi16(odd_avx2(tap), 2));
    // (sum >> 3) & 0xFF, in the low byte for even pixels and the high byte for odd ones.
    const __m256i value = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(sum_even, 3), low),
                                          _mm256_andnot_si256(low, _mm256_slli_epi16(sum_odd, 5)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v), value);
}

AVX2_INLINE void copy_row_avx2(const uint8_t* from, uint8_t* to) {
    for (int i = 0; i < row; i += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i)));
}

}  // namespace

// Row y is filtered once rows y - 1 .. y + 1 are in the snapshot, and before
// row y + 1 of video memory is overwritten; so the snapshot is taken a row
// ahead of the filter, while the rows are still in the cache. A row's 318
// pixels are done in blocks from x = 1; the last block is placed to end at
// x = 318, overlapping the one before, and gets its own seeds.

void melt_pass_sse2() {
    if (frames_overlap()) {
        melt_pass_reference();
        return;
    }
    constexpr int block = 16;
    constexpr int full_blocks = melt_row_pixels / block;  // x = 1 .. 304
    constexpr int last_x = melt_row_pixels - block + 1;   // x = 303 .. 318
    const uint8_t* from = video_bytes();
    uint8_t* w = work_bytes();
    uint8_t* v = video_bytes();
    const uint32_t seed = random_seed;

    alignas(16) uint32_t lanes[2][4][4];
    for (uint32_t part = 0; part < 4; ++part)
        for (uint32_t lane = 0; lane < 4; ++lane) {
            uint32_t p = 4 * part + lane;
            lanes[0][part][lane] = flipped_seed(seed, 2 * p + 1);
            lanes[1][part][lane] = flipped_seed(seed, 2 * p + 2);
        }
    auto load = [&](int draw, int part) { return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes[draw][part])); };
    SeedsSse2 row_start{load(0, 0), load(0, 1), load(0, 2), load(0, 3), load(1, 0), load(1, 1), load(1, 2), load(1, 3)};
    const JumpSse2 next_block = jump_sse2(generator_jump(2 * block));
    const JumpSse2 to_last = jump_sse2(generator_jump(2 * (last_x - 1)));
    const JumpSse2 next_row = jump_sse2(generator_jump(2 * melt_row_pixels));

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
    if (frames_overlap()) {
        melt_pass_reference();
        return;
    }
    constexpr int block = 32;
    constexpr int full_blocks = melt_row_pixels / block;  // x = 1 .. 288
    constexpr int last_x = melt_row_pixels - block + 1;   // x = 287 .. 318
    const uint8_t* from = video_bytes();
    uint8_t* w = work_bytes();
    uint8_t* v = video_bytes();
    const uint32_t seed = random_seed;

    alignas(32) uint32_t lanes[4][8];
    for (uint32_t part = 0; part < 4; ++part)
        for (uint32_t lane = 0; lane < 8; ++lane) lanes[part][lane] = flipped_seed(seed, 2 * avx2_lane_pixel(part, lane) + 1);
    SeedsAvx2 row_start{load_lanes_avx2(lanes[0]), load_lanes_avx2(lanes[1]), load_lanes_avx2(lanes[2]),
                        load_lanes_avx2(lanes[3])};
    const JumpAvx2 one = jump_avx2(generator_jump(1));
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
            block_avx2(w + at, v + at, s, one);
            s = advance(s, next_block);
        }
        at = y * row + last_x;
        block_avx2(w + at, v + at, advance(row_start, to_last), one);
        row_start = advance(row_start, next_row);
    }
    random_seed = apply(generator_jump(melt_pass_draws), seed);
}

#undef SSE2_INLINE
#undef AVX2_INLINE

#endif
