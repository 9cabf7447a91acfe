// The melt pass, vectorised. Every pixel's two draws from the generator are
// computed directly from the seed at the start of the pass by jump-ahead, so
// that 16 (SSE2) or 32 (AVX2) pixels are done at once. In the SSE2 pass
// random_below(3) becomes two comparisons of the seed with the thresholds
// where the result steps up.
//
// The SSE2 pass keeps seeds with the top bit flipped so that signed
// comparisons order them as unsigned numbers. Flipping the top bit commutes
// with the generator's step, because every multiplier a of a jump is odd:
// a * (s + 2^31) + c = a * s + c + 2^31 (mod 2^32).
#include "melt/melt_fast.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "machine/frames.h"
#include "machine/platform.h"
#include "melt/melt.h"
#include "melt/melt_row_walk.h"
#include "melt/undecided_draws.h"

namespace {

constexpr uint32_t top_bit = 0x80000000u;
// With the top bit flipped: draw 0 when seed < below_first, draw 2 when
// seed > from_second_less_one.
constexpr int32_t below_first = static_cast<int32_t>(first_threshold ^ top_bit);
constexpr int32_t from_second_less_one = static_cast<int32_t>((second_threshold ^ top_bit) - 1);

constexpr int row = screen_width;

uint8_t* video_bytes() { return mem_segment_bytes(video_memory.segment); }
uint8_t* work_bytes() { return mem_segment_bytes(work_frame.segment); }

// The flipped seed after `draw` further draws from seed s.
uint32_t flipped_seed(uint32_t s, uint32_t draw) { return apply_jump(generator_jump(draw), s) ^ top_bit; }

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
// The AVX2 pass differs from the SSE2 one in ways that save work:
// - random_below(3) is taken from the high halves of the draws, sixteen to
//   a vector, scaled by one multiply so that a byte's top bit can tell the
//   blends which way a tap goes, without comparisons. That is right for all
//   draws but the few next to a threshold (melt/undecided_draws.h); the
//   pixels that draw one are done again once the pass is over. The seeds are
//   not flipped.
// - A pixel's second draw is taken as a * first, without the generator's
//   increment: one less than the draw, which has the same high half unless
//   the draw's low half is 0 (such draws are undecided where it matters).
// - The filter reads a snapshot kept in complement (~w), in a ring of four
//   rows of its own, so no tap needs complementing (the work frame still gets
//   the true snapshot, as the program makes it).
// - The blocks are those of video memory's rows, ten a row from x = 0; the
//   borders at x = 0 and 319 are put back as they were.

struct JumpAvx2 {
    __m256i a, c;
};

__attribute__((target("avx2"))) inline JumpAvx2 jump_avx2(GeneratorJump j) {
    return JumpAvx2{_mm256_set1_epi32(static_cast<int32_t>(j.a)), _mm256_set1_epi32(static_cast<int32_t>(j.c))};
}

// Lane 4h + q of xv holds the first draw of pixel 16h + 8(v / 2) + 2q +
// v % 2 of the block: merging the high halves of x0 with x1, and of x2 with
// x3, into 16-bit lanes and packing their scaled values down to bytes then
// gives pixels 0..31 in order. (The AVX-512 pass lays out its 16 lanes and
// 64 pixels the same way.)
struct SeedsAvx2 {
    __m256i x0, x1, x2, x3;
};

constexpr uint32_t avx2_lane_pixel(uint32_t part, uint32_t lane) {
    return 16 * (lane / 4) + 8 * (part / 2) + 2 * (lane % 4) + part % 2;
}

#define AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

AVX2_INLINE __m256i step_avx2(__m256i s, const JumpAvx2& j) {
    return _mm256_add_epi32(_mm256_mullo_epi32(s, j.a), j.c);
}

AVX2_INLINE SeedsAvx2 advance(const SeedsAvx2& s, const JumpAvx2& j) {
    return SeedsAvx2{step_avx2(s.x0, j), step_avx2(s.x1, j), step_avx2(s.x2, j), step_avx2(s.x3, j)};
}

// The high halves of two parts in 16-bit lanes: lane 2i from a's lane i,
// lane 2i + 1 from b's.
AVX2_INLINE __m256i high_halves(__m256i a, __m256i b) { return _mm256_blend_epi16(_mm256_srli_epi32(a, 16), b, 0xAA); }

// Both halves' lanes scaled (scaled_high_half), pixel by pixel in bytes.
AVX2_INLINE __m256i scaled(__m256i h01, __m256i h23) {
    const __m256i scale = _mm256_set1_epi16(static_cast<int16_t>(high_half_scale));
    return _mm256_packus_epi16(_mm256_mulhi_epu16(h01, scale), _mm256_mulhi_epu16(h23, scale));
}

// A blend looks at a byte's top bit only. That of a scaled draw u (0 .. 191)
// says "draws 2"; that of u + u, which is u's bit 6, says "draws 1" wherever
// the pixel does not draw 2. So a pick by "draws 1" followed by one by
// "draws 2" takes each of the three ways.
struct Ways {
    __m256i one, two;
};
AVX2_INLINE Ways ways(__m256i u) { return Ways{_mm256_add_epi8(u, u), u}; }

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
    const Ways across = ways(scaled(high_halves(s.x0, s.x1), high_halves(s.x2, s.x3)));
    const Ways down = ways(scaled(high_halves(_mm256_mullo_epi32(s.x0, multiplier), _mm256_mullo_epi32(s.x1, multiplier)),
                                  high_halves(_mm256_mullo_epi32(s.x2, multiplier), _mm256_mullo_epi32(s.x3, multiplier))));

    const __m256i west = load32_avx2(h_ - 1), east = load32_avx2(h_ + 1);
    const __m256i north = load32_avx2(n_), south = load32_avx2(s_);
    // Across first: the second draws' masks come a multiply later.
    const __m256i tap_north = pick_avx2(pick_avx2(load32_avx2(n_ - 1), north, across.one), load32_avx2(n_ + 1), across.two);
    const __m256i tap_here = pick_avx2(pick_avx2(west, load32_avx2(h_), across.one), east, across.two);
    const __m256i tap_south = pick_avx2(pick_avx2(load32_avx2(s_ - 1), south, across.one), load32_avx2(s_ + 1), across.two);
    const __m256i tap = pick_avx2(pick_avx2(tap_north, tap_here, down.one), tap_south, down.two);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v), filtered_avx2(tap, west, east, north, south));
}

// 32 bytes of a row's complements into the ring, and 32 bytes copied. The
// all-ones operand is read from memory: GCC otherwise makes it anew in every
// block, one vector operation more.
alignas(32) constexpr uint8_t all_ones[32] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                              255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                              255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
AVX2_INLINE void complement_avx2(const uint8_t* from, uint8_t* ring) {
    __m256i r;
    __asm__("vpxor %1, %2, %0" : "=x"(r) : "m"(*reinterpret_cast<const __m256i*>(all_ones)), "x"(load32_avx2(from)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(ring), r);
}

AVX2_INLINE void copy_avx2(const uint8_t* from, uint8_t* to) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), load32_avx2(from));
}

// Four rows of the complemented snapshot, pixel 0 at byte 32, with room for
// the reads a byte to either side of the row.
constexpr int ring_row = 384;
alignas(32) uint8_t complement_ring[4][ring_row];

uint8_t* ring_row_of(int y) { return complement_ring[y & 3] + 32; }


}  // namespace

// Row y is filtered once rows y - 1 .. y + 1 are in the snapshot, and before
// row y + 1 of video memory is overwritten; so the snapshot is taken a row
// ahead of the filter, while the rows are still in the cache. A row's 318
// pixels are done in blocks from x = 1; the last block is placed to end at
// x = 318, overlapping the one before, and gets its own seeds.

void melt_pass_sse2() {
    if (melt_frames_overlap()) {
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
    random_seed = apply_jump(generator_jump(melt_pass_draws), seed);
}

// The AVX2 pass's kernel for the row walk (melt/melt_row_walk.h). Its
// functions are not always_inline: the walk they are called from has no
// target of its own, and `flatten` inlines them into the pass.
#define AVX2_KERNEL __attribute__((target("avx2"))) static
namespace {

struct Avx2Pass {
    static constexpr int block = 32;
    using Seeds = SeedsAvx2;
    static constexpr bool skewed_work_stores = true;
    static uint32_t lane_seed(const uint32_t* first, uint32_t part, uint32_t lane) {
        return first[avx2_lane_pixel(part, lane)];
    }
    using Jump = JumpAvx2;
    AVX2_KERNEL void make_jump(Jump& j, GeneratorJump g) { j = jump_avx2(g); }
    AVX2_KERNEL void load_seeds(Seeds& s, const uint32_t (*lanes)[block / 4]) {
        s = SeedsAvx2{load32_avx2(reinterpret_cast<const uint8_t*>(lanes[0])),
                      load32_avx2(reinterpret_cast<const uint8_t*>(lanes[1])),
                      load32_avx2(reinterpret_cast<const uint8_t*>(lanes[2])),
                      load32_avx2(reinterpret_cast<const uint8_t*>(lanes[3]))};
    }
    AVX2_KERNEL void advance(Seeds& s, const Jump& j) { s = ::advance(s, j); }
    AVX2_KERNEL void filter(const uint8_t* n_, const uint8_t* h_, const uint8_t* s_, uint8_t* v, const Seeds& s) {
        block_avx2(n_, h_, s_, v, s, _mm256_set1_epi32(static_cast<int32_t>(generator_multiplier)));
    }
    AVX2_KERNEL void snapshot(const uint8_t* from, uint8_t* ring, const uint8_t* copy_from, uint8_t* copy_to) {
        complement_avx2(from, ring);
        copy_avx2(copy_from, copy_to);
    }
    AVX2_KERNEL void copy(const uint8_t* from, uint8_t* to) { copy_avx2(from, to); }
    static uint8_t* ring_row(int y) { return ring_row_of(y); }
};

}  // namespace

__attribute__((target("avx2"), flatten)) void melt_pass_avx2() {
    if (melt_frames_overlap()) {
        melt_pass_reference();
        return;
    }
    walk_melt_rows<Avx2Pass>();
}

namespace {

// --- AVX-512: 64 pixels a block ----------------------------------------------
//
// The AVX2 pass's way, twice as wide: the same lane layout in each 128-bit
// lane (pixel 16h + 8(v / 2) + 2q + v % 2 in lane 4h + q of part v, h now
// 0..3), the same scaled high halves and the same redo of the undecided
// pixels afterwards. The ways of a draw go into mask registers (u's top bit
// and its bit 6), which pick the taps; the filter's odd pairs take one
// three-way logic operation. A row is five blocks from x = 0.

#define AVX512_TARGET "avx512f,avx512bw,avx512vl,avx2"
#define AVX512_INLINE __attribute__((target(AVX512_TARGET), always_inline)) inline

struct JumpAvx512 {
    __m512i a, c;
};

__attribute__((target(AVX512_TARGET))) inline JumpAvx512 jump_avx512(GeneratorJump j) {
    return JumpAvx512{_mm512_set1_epi32(static_cast<int32_t>(j.a)), _mm512_set1_epi32(static_cast<int32_t>(j.c))};
}

struct SeedsAvx512 {
    __m512i x0, x1, x2, x3;
};

AVX512_INLINE __m512i step_avx512(__m512i s, const JumpAvx512& j) {
    return _mm512_add_epi32(_mm512_mullo_epi32(s, j.a), j.c);
}

AVX512_INLINE SeedsAvx512 advance(const SeedsAvx512& s, const JumpAvx512& j) {
    return SeedsAvx512{step_avx512(s.x0, j), step_avx512(s.x1, j), step_avx512(s.x2, j), step_avx512(s.x3, j)};
}

// As high_halves: word 2i from a's dword i, word 2i + 1 from b's, in one
// two-source permute (the odd words of both).
AVX512_INLINE __m512i high_halves_avx512(__m512i a, __m512i b) {
    const __m512i odd_words = _mm512_set_epi16(63, 31, 61, 29, 59, 27, 57, 25, 55, 23, 53, 21, 51, 19, 49, 17, 47, 15, 45,
                                               13, 43, 11, 41, 9, 39, 7, 37, 5, 35, 3, 33, 1);
    return _mm512_permutex2var_epi16(a, odd_words, b);
}

AVX512_INLINE __m512i scaled_avx512(__m512i h01, __m512i h23) {
    const __m512i scale = _mm512_set1_epi16(static_cast<int16_t>(high_half_scale));
    return _mm512_packus_epi16(_mm512_mulhi_epu16(h01, scale), _mm512_mulhi_epu16(h23, scale));
}

struct WaysAvx512 {
    __mmask64 one, two;
};
AVX512_INLINE WaysAvx512 ways_avx512(__m512i u) {
    return WaysAvx512{_mm512_test_epi8_mask(u, _mm512_set1_epi8(0x40)), _mm512_movepi8_mask(u)};
}

AVX512_INLINE __m512i load64_avx512(const uint8_t* p) { return _mm512_loadu_si512(p); }

// Where the mask bit is set, b; elsewhere a.
AVX512_INLINE __m512i pick_avx512(__m512i a, __m512i b, __mmask64 mask) { return _mm512_mask_blend_epi8(mask, a, b); }

// filtered_avx2, with both pairs' odd bits in one logic operation:
// (w ^ e) & (n ^ s), taken as a & (b ^ c) with a = w ^ e.
AVX512_INLINE __m512i filtered_avx512(__m512i c_, __m512i w_, __m512i e_, __m512i n_, __m512i s_) {
    const __m512i one = _mm512_set1_epi8(1);
    const __m512i both_odd = _mm512_and_si512(_mm512_ternarylogic_epi32(_mm512_xor_si512(w_, e_), n_, s_, 0x60), one);
    const __m512i q_ = _mm512_avg_epu8(_mm512_avg_epu8(w_, e_), _mm512_sub_epi8(_mm512_avg_epu8(n_, s_), both_odd));
    return _mm512_sub_epi8(one, _mm512_avg_epu8(c_, q_));
}

AVX512_INLINE void block_avx512(const uint8_t* n_, const uint8_t* h_, const uint8_t* s_, uint8_t* v,
                                const SeedsAvx512& s, __m512i multiplier) {
    const WaysAvx512 across = ways_avx512(
        scaled_avx512(high_halves_avx512(s.x0, s.x1), high_halves_avx512(s.x2, s.x3)));
    const WaysAvx512 down = ways_avx512(
        scaled_avx512(high_halves_avx512(_mm512_mullo_epi32(s.x0, multiplier), _mm512_mullo_epi32(s.x1, multiplier)),
                      high_halves_avx512(_mm512_mullo_epi32(s.x2, multiplier), _mm512_mullo_epi32(s.x3, multiplier))));

    const __m512i west = load64_avx512(h_ - 1), east = load64_avx512(h_ + 1);
    const __m512i north = load64_avx512(n_), south = load64_avx512(s_);
    const __m512i tap_north =
        pick_avx512(pick_avx512(load64_avx512(n_ - 1), north, across.one), load64_avx512(n_ + 1), across.two);
    const __m512i tap_here = pick_avx512(pick_avx512(west, load64_avx512(h_), across.one), east, across.two);
    const __m512i tap_south =
        pick_avx512(pick_avx512(load64_avx512(s_ - 1), south, across.one), load64_avx512(s_ + 1), across.two);
    const __m512i tap = pick_avx512(pick_avx512(tap_north, tap_here, down.one), tap_south, down.two);
    _mm512_storeu_si512(v, filtered_avx512(tap, west, east, north, south));
}

AVX512_INLINE void complement_avx512(const uint8_t* from, uint8_t* ring) {
    _mm512_store_si512(ring, _mm512_xor_si512(load64_avx512(from), _mm512_set1_epi8(-1)));
}

AVX512_INLINE void copy_avx512(const uint8_t* from, uint8_t* to) { _mm512_storeu_si512(to, load64_avx512(from)); }

// As complement_ring, pixel 0 at byte 64.
constexpr int ring_row_avx512 = 448;
alignas(64) uint8_t complement_ring_avx512[4][ring_row_avx512];

uint8_t* ring_row_avx512_of(int y) { return complement_ring_avx512[y & 3] + 64; }

// Avx2Pass for AVX-512's types. The two are written out: a function's
// target cannot come from a template's argument.
#define AVX512_KERNEL __attribute__((target(AVX512_TARGET))) static

struct Avx512Pass {
    static constexpr int block = 64;
    using Seeds = SeedsAvx512;
    static constexpr bool skewed_work_stores = true;
    static uint32_t lane_seed(const uint32_t* first, uint32_t part, uint32_t lane) {
        return first[avx2_lane_pixel(part, lane)];
    }
    using Jump = JumpAvx512;
    AVX512_KERNEL void make_jump(Jump& j, GeneratorJump g) { j = jump_avx512(g); }
    AVX512_KERNEL void load_seeds(Seeds& s, const uint32_t (*lanes)[block / 4]) {
        s = SeedsAvx512{_mm512_load_si512(lanes[0]), _mm512_load_si512(lanes[1]), _mm512_load_si512(lanes[2]),
                        _mm512_load_si512(lanes[3])};
    }
    AVX512_KERNEL void advance(Seeds& s, const Jump& j) { s = ::advance(s, j); }
    AVX512_KERNEL void filter(const uint8_t* n_, const uint8_t* h_, const uint8_t* s_, uint8_t* v, const Seeds& s) {
        block_avx512(n_, h_, s_, v, s, _mm512_set1_epi32(static_cast<int32_t>(generator_multiplier)));
    }
    AVX512_KERNEL void snapshot(const uint8_t* from, uint8_t* ring, const uint8_t* copy_from, uint8_t* copy_to) {
        complement_avx512(from, ring);
        copy_avx512(copy_from, copy_to);
    }
    AVX512_KERNEL void copy(const uint8_t* from, uint8_t* to) { copy_avx512(from, to); }
    static uint8_t* ring_row(int y) { return ring_row_avx512_of(y); }
};

}  // namespace

// The AVX2 pass's row walk, 64 pixels a block.
__attribute__((target(AVX512_TARGET), flatten)) void melt_pass_avx512() {
    if (melt_frames_overlap()) {
        melt_pass_reference();
        return;
    }
    walk_melt_rows<Avx512Pass>();
}

#undef SSE2_INLINE
#undef AVX2_INLINE
#undef AVX512_INLINE
#undef AVX2_KERNEL
#undef AVX512_KERNEL
#undef AVX512_TARGET

#endif
