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

// The filter is worked out in byte lanes, without widening. With
// t = w + e + n + s and q = t >> 2, (4c + t + 16) >> 3 = ((c + q) >> 1) + 2,
// since t's low two bits cannot carry past the third. Bytes have only the
// rounding-up average avg(a, b) = (a + b + 1) >> 1, but on complements it
// rounds down: ~avg(~a, ~b) = (a + b) >> 1. So, with x_ = avg(~w, ~e) and
// y_ = avg(~n, ~s) the complements of (w + e) >> 1 and (n + s) >> 1, the
// complement of q is avg(x_, y_), less one where the two dropped low bits
// and the parity of x_ + y_ are all odd (t / 4 then rounds up from the
// halves' average). Finally ((c + q) >> 1) + 2 = 1 - avg(~c, ~q), mod 256.

// --- SSE2: 16 pixels a block ----------------------------------------------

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

// ((4c + w + e + n + s + 16) >> 3) & 0xFF in byte lanes, by rounding-up
// averages of complements (see the note on the filter above).
SSE2_INLINE __m128i filtered_sse2(__m128i c, __m128i w, __m128i e, __m128i n, __m128i s) {
    const __m128i ones = _mm_set1_epi8(-1), one = _mm_set1_epi8(1);
    const __m128i x_ = _mm_avg_epu8(_mm_xor_si128(w, ones), _mm_xor_si128(e, ones));
    const __m128i y_ = _mm_avg_epu8(_mm_xor_si128(n, ones), _mm_xor_si128(s, ones));
    const __m128i odd = _mm_and_si128(_mm_and_si128(_mm_xor_si128(w, e), _mm_xor_si128(n, s)),
                                      _mm_and_si128(_mm_xor_si128(x_, y_), one));
    const __m128i q_ = _mm_sub_epi8(_mm_avg_epu8(x_, y_), odd);
    return _mm_sub_epi8(one, _mm_avg_epu8(_mm_xor_si128(c, ones), q_));
}

SSE2_INLINE void block_sse2(const uint8_t* w, uint8_t* v, const SeedsSse2& s) {
    const __m128i left = below_sse2(s.x0, s.x1, s.x2, s.x3), right = above_sse2(s.x0, s.x1, s.x2, s.x3);
    const __m128i up = below_sse2(s.y0, s.y1, s.y2, s.y3), down = above_sse2(s.y0, s.y1, s.y2, s.y3);
    const __m128i west = load16_sse2(w - 1), east = load16_sse2(w + 1);
    const __m128i north = load16_sse2(w - row), south = load16_sse2(w + row);
    const __m128i tap_north = pick_sse2(pick_sse2(north, load16_sse2(w - row - 1), left), load16_sse2(w - row + 1), right);
    const __m128i tap_here = pick_sse2(pick_sse2(load16_sse2(w), west, left), east, right);
    const __m128i tap_south = pick_sse2(pick_sse2(south, load16_sse2(w + row - 1), left), load16_sse2(w + row + 1), right);
    const __m128i tap = pick_sse2(pick_sse2(tap_here, tap_north, up), tap_south, down);

    const __m128i value = filtered_sse2(tap, west, east, north, south);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v), value);
}

SSE2_INLINE void copy_row_sse2(const uint8_t* from, uint8_t* to) {
    for (int i = 0; i < row; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
}

// --- AVX2: 32 pixels a block ----------------------------------------------
//
// The AVX2 pass differs from the SSE2 one in three ways that save work:
// - The filter reads a snapshot kept in complement (~w), in a ring of four
//   rows of its own, so no tap needs complementing (the work frame still gets
//   the true snapshot, as the program makes it).
// - A pixel's second draw is taken as a * first without the generator's
//   increment, with the thresholds lowered by one to match. That is exact
//   unless the second draw is 0 (the one seed where taking one away wraps):
//   a pass where that happens is found before it starts and goes the
//   straightforward way.
// - Every row is ten whole blocks; the last runs two pixels past the row,
//   and those two bytes (the right border and the next row's left border)
//   are put back as they were.

struct JumpAvx2 {
    __m256i a, c;
};

__attribute__((target("avx2"))) inline JumpAvx2 jump_avx2(GeneratorJump j) {
    return JumpAvx2{_mm256_set1_epi32(static_cast<int32_t>(j.a)), _mm256_set1_epi32(static_cast<int32_t>(j.c))};
}

// Lane 4h + q of part v holds the first draw of pixel 16h + 4v + q of the
// block: packing the four parts' comparisons down to bytes then gives
// pixels 0..31 in order.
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

// Byte masks, pixel by pixel, of the four parts' dword comparisons.
AVX2_INLINE __m256i packed(__m256i p0, __m256i p1, __m256i p2, __m256i p3) {
    return _mm256_packs_epi16(_mm256_packs_epi32(p0, p1), _mm256_packs_epi32(p2, p3));
}

AVX2_INLINE __m256i less_than(__m256i bound, const __m256i (&s)[4]) {
    return packed(_mm256_cmpgt_epi32(bound, s[0]), _mm256_cmpgt_epi32(bound, s[1]), _mm256_cmpgt_epi32(bound, s[2]),
                  _mm256_cmpgt_epi32(bound, s[3]));
}

AVX2_INLINE __m256i more_than(__m256i bound, const __m256i (&s)[4]) {
    return packed(_mm256_cmpgt_epi32(s[0], bound), _mm256_cmpgt_epi32(s[1], bound), _mm256_cmpgt_epi32(s[2], bound),
                  _mm256_cmpgt_epi32(s[3], bound));
}

AVX2_INLINE __m256i load32_avx2(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Where the mask byte is set, b; elsewhere a. Written out, because GCC
// otherwise tests masks that are already whole bytes a second time.
AVX2_INLINE __m256i pick_avx2(__m256i a, __m256i b, __m256i mask) {
    __m256i r;
    __asm__("vpblendvb %3, %2, %1, %0" : "=x"(r) : "x"(a), "xm"(b), "x"(mask));
    return r;
}

// The filter on complements (see the note on the filter above): with
// X = avg(~w, ~e) and Y = avg(~n, ~s), the complement of q is avg(X, Y),
// less one where both pairs' sums and X + Y are odd; taking the one from Y
// where both pairs are odd gives the same (Y >= 1 there, and when X + Y is
// even the average does not change).
AVX2_INLINE __m256i filtered_avx2(__m256i c_, __m256i w_, __m256i e_, __m256i n_, __m256i s_) {
    const __m256i one = _mm256_set1_epi8(1);
    const __m256i both_odd = _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(w_, e_), _mm256_xor_si256(n_, s_)), one);
    const __m256i q_ = _mm256_avg_epu8(_mm256_avg_epu8(w_, e_), _mm256_sub_epi8(_mm256_avg_epu8(n_, s_), both_odd));
    return _mm256_sub_epi8(one, _mm256_avg_epu8(c_, q_));
}

// One block: rows n_, h_ and s_ of the complemented snapshot at the block's
// first pixel, the filtered pixels stored at v.
AVX2_INLINE void block_avx2(const uint8_t* n_, const uint8_t* h_, const uint8_t* s_, uint8_t* v, const SeedsAvx2& s,
                            __m256i multiplier) {
    constexpr int32_t below_first_less_one = below_first - 1;
    constexpr int32_t from_second_less_two = from_second_less_one - 1;
    const __m256i first[4] = {s.x0, s.x1, s.x2, s.x3};
    const __m256i second[4] = {_mm256_mullo_epi32(s.x0, multiplier), _mm256_mullo_epi32(s.x1, multiplier),
                               _mm256_mullo_epi32(s.x2, multiplier), _mm256_mullo_epi32(s.x3, multiplier)};
    const __m256i left = less_than(_mm256_set1_epi32(below_first), first);
    const __m256i right = more_than(_mm256_set1_epi32(from_second_less_one), first);
    const __m256i up = less_than(_mm256_set1_epi32(below_first_less_one), second);
    const __m256i down = more_than(_mm256_set1_epi32(from_second_less_two), second);

    const __m256i west = load32_avx2(h_ - 1), east = load32_avx2(h_ + 1);
    const __m256i north = load32_avx2(n_), south = load32_avx2(s_);
    const __m256i tap_north = pick_avx2(pick_avx2(north, load32_avx2(n_ - 1), left), load32_avx2(n_ + 1), right);
    const __m256i tap_here = pick_avx2(pick_avx2(load32_avx2(h_), west, left), east, right);
    const __m256i tap_south = pick_avx2(pick_avx2(south, load32_avx2(s_ - 1), left), load32_avx2(s_ + 1), right);
    const __m256i tap = pick_avx2(pick_avx2(tap_here, tap_north, up), tap_south, down);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v), filtered_avx2(tap, west, east, north, south));
}

// 32 bytes of a row into the work frame, and their complements into the ring.
AVX2_INLINE void snapshot_avx2(const uint8_t* from, uint8_t* work, uint8_t* ring) {
    const __m256i bytes = load32_avx2(from);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(work), bytes);
    _mm256_store_si256(reinterpret_cast<__m256i*>(ring), _mm256_xor_si256(bytes, _mm256_set1_epi8(-1)));
}

// Four rows of the complemented snapshot, with room for the last block's
// reads past the row.
constexpr int ring_row = 384;
alignas(32) uint8_t complement_ring[4][ring_row];

uint8_t* ring_row_of(int y) { return complement_ring[y & 3]; }

// Whether the second draw of some pixel of the pass from `seed` is 0.
bool pass_draws_second_zero(uint32_t seed) {
    const uint32_t steps = generator_distance(seed, 0);
    return steps % 2 == 0 && steps >= 2 && steps <= melt_pass_draws;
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

// The snapshot of row y + 2 is taken while row y is filtered, a block at a
// time: row y needs rows y - 1 .. y + 1, and row y + 2 of video memory is
// not yet overwritten.
__attribute__((target("avx2"))) void melt_pass_avx2() {
    if (frames_overlap() || pass_draws_second_zero(random_seed)) {
        melt_pass_reference();
        return;
    }
    constexpr int block = 32;
    constexpr int blocks = 10;  // x = 1 .. 320, of which 319 and 320 are put back
    const uint8_t* from = video_bytes();
    uint8_t* w = work_bytes();
    uint8_t* v = video_bytes();
    const uint32_t seed = random_seed;

    alignas(32) uint32_t lanes[4][8];
    for (uint32_t part = 0; part < 4; ++part)
        for (uint32_t lane = 0; lane < 8; ++lane) lanes[part][lane] = flipped_seed(seed, 2 * avx2_lane_pixel(part, lane) + 1);
    SeedsAvx2 row_start{_mm256_load_si256(reinterpret_cast<const __m256i*>(lanes[0])),
                        _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes[1])),
                        _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes[2])),
                        _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes[3]))};
    const __m256i multiplier = _mm256_set1_epi32(static_cast<int32_t>(generator_multiplier));
    const JumpAvx2 next_block = jump_avx2(generator_jump(2 * block));
    const JumpAvx2 next_row = jump_avx2(generator_jump(2 * melt_row_pixels));
    // The last block's bytes at x = 319 and 320.
    const __m256i past_row = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, -1, -1);

    for (int y = 0; y <= 2; ++y)
        for (int i = 0; i < row; i += block) snapshot_avx2(from + y * row + i, w + y * row + i, ring_row_of(y) + i);
    for (int y = 1; y <= melt_rows; ++y) {
        const uint8_t* n_ = ring_row_of(y - 1) + 1;
        const uint8_t* h_ = ring_row_of(y) + 1;
        const uint8_t* s_ = ring_row_of(y + 1) + 1;
        const bool ahead = y + 2 < screen_height;
        const int ahead_at = (y + 2) * row;
        uint8_t* ahead_ring = ring_row_of(y + 2);
        uint8_t* out = v + y * row + 1;
        SeedsAvx2 s = row_start;
#pragma GCC unroll 9
        for (int k = 0; k < blocks - 1; ++k, s = advance(s, next_block)) {
            const int x = k * block;
            if (ahead) snapshot_avx2(from + ahead_at + x, w + ahead_at + x, ahead_ring + x);
            block_avx2(n_ + x, h_ + x, s_ + x, out + x, s, multiplier);
        }
        constexpr int x = (blocks - 1) * block;
        if (ahead) snapshot_avx2(from + ahead_at + x, w + ahead_at + x, ahead_ring + x);
        const __m256i borders = load32_avx2(out + x);
        block_avx2(n_ + x, h_ + x, s_ + x, out + x, s, multiplier);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), pick_avx2(load32_avx2(out + x), borders, past_row));
        row_start = advance(row_start, next_row);
    }
    random_seed = apply(generator_jump(melt_pass_draws), seed);
}

#undef SSE2_INLINE
#undef AVX2_INLINE

#endif
