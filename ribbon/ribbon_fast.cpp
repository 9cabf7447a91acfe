#include "ribbon/ribbon_fast.h"

#include <cmath>

#include "machine/platform.h"
#include "machine/screen.h"
#include "ribbon/paths.h"
#include "ribbon/ribbon.h"

namespace {

// The coordinate g = (f a + c) 65536, f = sin or cos of u = t / 4 / period,
// in double precision against the extended one, with |u| < 2^24:
// - u: t / 4 is exact in both; the division by the period rounds once in
//   each, so they differ by at most |u| (2^-53 + 2^-64).
// - f: sin and cos have slope at most 1, and each library's result is
//   within 2^-53 (double: one unit in the last place of a value below 1;
//   extended, 2^-64) of the true one: the two f differ by at most
//   |u| 2^-52.9 + 2^-52.
// - g: times a <= 150 and 65536 (< 2^23.3), plus the roundings of the
//   multiply and add (below 2^-28 in double, 2^-38 in extended).
// So the two g differ by less than (|u| + 2) 2^-28. Where the double g lies
// further than four times that from a rounding tie, both round to the same
// integer; elsewhere the coordinate is computed as the straightforward code
// computes it. Over the first hundred thousand frames |u| < 700, so that is
// about one coordinate in 50,000.
bool coordinate_from_double(Segment segment, int k, int32_t t, Fixed16* coordinate) {
    const Path& p = paths[segment == Segment::a ? 0 : 1][k];
    const double u = static_cast<double>(t) / time_divisor / p.period;
    const double f = p.curve == Curve::sin ? std::sin(u) : std::cos(u);
    const bool across = k % 2 == 0;
    const double g = (f * (across ? x_amplitude : y_amplitude) + (across ? x_centre : y_centre)) * fixed_scale;
    const double nearest = std::rint(g);
    const double margin = (std::fabs(u) + 2) * 0x1p-26;
    if (!(std::fabs(g - nearest) < 0.5 - margin)) return false;
    *coordinate = static_cast<Fixed16>(nearest);
    return true;
}

}  // namespace

Fixed16 segment_coordinate_from_double(Segment segment, int k, int32_t t) {
    Fixed16 c;
    return coordinate_from_double(segment, k, t, &c) ? c : segment_coordinate(segment, k, t);
}

#if defined(__x86_64__) && !defined(RIBBONMELT_SOFT_X87)

#include "machine/x87_fsin.h"

// The library's double-precision sin and cos take some 20 ns on this
// processor, its sinl and cosl, which define the curves, some 200 ns, and
// the coprocessor's FSIN and FCOS some 90: a coordinate comes from double
// precision where that is provably the library's, else from FSIN where that
// is, else from the library.
// FSIN and the library's sinl differ in the last bits: for the curves' arguments
// (|u| < 2^24, since t has 32 bits and every period is at least 50) FSIN's
// reduction by its 66-bit pi is off by at most |u| / (pi / 2) * 2^-65 <
// 2^-41, and both are within an ulp or two of the true value besides. So a
// coordinate comes from FSIN wherever its unrounded value lies further than
// tie_margin from a rounding tie: that is many times what even 2^-32 in the
// curve's value could move it (150 * 65536 * 2^-32 < 2^-8). Elsewhere it
// comes from the library, as the straightforward code takes it.
namespace {

constexpr Extended tie_margin = 1.0L / 64;

}  // namespace

Fixed16 segment_coordinate_fast(Segment segment, int k, int32_t t) {
    Fixed16 c;
    if (coordinate_from_double(segment, k, t, &c)) return c;
    const Path& p = paths[segment == Segment::a ? 0 : 1][k];
    const Extended u = curve_argument(p, t);
    const Extended f = p.curve == Curve::sin ? coprocessor_sin(u) : coprocessor_cos(u);
    const Extended g = k % 2 == 0 ? curve_point(f, x_amplitude, x_centre) : curve_point(f, y_amplitude, y_centre);
    const Extended nearest = rintl(g);
    if (fabsl(g - nearest) < 0.5L - tie_margin) return static_cast<Fixed16>(nearest);
    return segment_coordinate(segment, k, t);
}

#else

// Where the coprocessor's arithmetic is done in software (the page), its
// sine and cosine take some microseconds in binary128: the curves come from
// double precision wherever that provably cannot change a coordinate.
Fixed16 segment_coordinate_fast(Segment segment, int k, int32_t t) {
    return segment_coordinate_from_double(segment, k, t);
}

#endif

// The count in double precision: ex and ey (1.2 is within 2^-53 of 1.2L,
// relatively), their squares, the sum, the root and the + 1 each round once
// in either precision, so for a count below 2^15 the two unrounded counts
// differ by less than 2^-35. One further than 2^-30 from a rounding tie is
// the same count; the others, and counts that might not fit 16 bits, are
// the straightforward ones.
int16_t segment_splat_count_fast(int32_t dx, int32_t dy) {
    const double ex = dx / 1.2 / 65536, ey = dy / 65536.0;
    const double n = std::sqrt(ex * ex + ey * ey) + 1.0;
    const double nearest = std::rint(n);
    if (n < 32000 && std::fabs(n - nearest) < 0.5 - 0x1p-30) return static_cast<int16_t>(nearest);
    return segment_splat_count(dx, dy);
}

namespace {

// Endpoints are a function of the time alone, so an entry stays good for as
// long as its time is asked for: trail_lag frames later for the negatives.
constexpr uint32_t cache_slots = 256;
static_assert(cache_slots > trail_lag, "a time must outlive its delayed negative");

struct CachedEnds {
    bool valid;
    int32_t t;
    SegmentEnds a, b;
};
CachedEnds ends_cache[cache_slots];

// A coordinate of B on the same path as A's is not computed again.
SegmentEnds b_endpoints(const SegmentEnds& a, int32_t t) {
    static const bool shared[4] = {same_path_as_a(0), same_path_as_a(1), same_path_as_a(2), same_path_as_a(3)};
    const Fixed16 of_a[4] = {a.x0, a.y0, a.x1, a.y1};
    Fixed16 b[4];
    for (int k = 0; k < 4; ++k) b[k] = shared[k] ? of_a[k] : segment_coordinate_fast(Segment::b, k, t);
    return SegmentEnds{b[0], b[1], b[2], b[3]};
}

const CachedEnds& ends_at(int32_t t) {
    CachedEnds& e = ends_cache[static_cast<uint32_t>(t) % cache_slots];
    if (!e.valid || e.t != t) {
        const SegmentEnds a{segment_coordinate_fast(Segment::a, 0, t), segment_coordinate_fast(Segment::a, 1, t),
                            segment_coordinate_fast(Segment::a, 2, t), segment_coordinate_fast(Segment::a, 3, t)};
        e = CachedEnds{true, t, a, b_endpoints(a, t)};
    }
    return e;
}

// A segment's splats are worked out a block at a time, eight at once in
// vector lanes, and then added into the frame in order, one after the other
// as the straightforward code does: consecutive splats share pixels.
constexpr int splat_block = 512;

struct SplatBlock {
    uint32_t at[splat_block];  // offset of (x, y)
    // The shares of (x, y), (x + 1, y), (x, y + 1) and (x + 1, y + 1), each
    // plus share_limit, in bytes 0 to 3: one load a splat instead of four.
    uint32_t shares[splat_block];
};

using Lanes = uint32_t __attribute__((vector_size(32)));
using SignedLanes = int32_t __attribute__((vector_size(32)));

// Division truncates toward zero, so the shares of -a are those of a
// negated: they are worked out for the magnitude by shifts and the sign
// applied after (negate is 0, or all ones for a negative amount). Every
// product stays below 2^31 for the program's amounts, and every share fits
// 16 bits, so taking the low 16 bits (as the straightforward splat does)
// changes nothing. x / 65536 truncates: a negative x is rounded up first.
static_assert(base_amount > 0 && base_amount < 0x4000);

#define RIBBON_INLINE __attribute__((always_inline)) inline

// No share is larger than the amount: each, plus share_limit, fits a byte.
constexpr uint32_t share_limit = base_amount;
static_assert(2 * share_limit <= 0xFF);

RIBBON_INLINE void work_out(SplatBlock& b, int count, uint32_t x, uint32_t y, uint32_t sx, uint32_t sy,
                            uint32_t magnitude, uint32_t negate) {
    const Lanes lane = {0, 1, 2, 3, 4, 5, 6, 7};
    Lanes xs = x + lane * sx, ys = y + lane * sy;
    for (int i = 0; i < count; i += 8) {
        const SignedLanes x_sign = __builtin_bit_cast(SignedLanes, xs) >> 31;
        const SignedLanes y_sign = __builtin_bit_cast(SignedLanes, ys) >> 31;
        const Lanes xi =
            __builtin_bit_cast(Lanes, __builtin_bit_cast(SignedLanes, xs + __builtin_bit_cast(Lanes, x_sign & 0xFFFF)) >> 16);
        const Lanes yi =
            __builtin_bit_cast(Lanes, __builtin_bit_cast(SignedLanes, ys + __builtin_bit_cast(Lanes, y_sign & 0xFFFF)) >> 16);
        const Lanes at = (yi * uint32_t{screen_width} + xi) & 0xFFFF;
        const Lanes fx = xs & 0xFFFF, fy = ys & 0xFFFF;
        const Lanes top = (magnitude * (65536 - fy)) >> 16, bottom = (magnitude * fy) >> 16;
        const Lanes s00 = (((65536 - fx) * top) >> 16 ^ negate) - negate;
        const Lanes s01 = ((top * fx) >> 16 ^ negate) - negate;
        const Lanes s10 = (((65536 - fx) * bottom) >> 16 ^ negate) - negate;
        const Lanes s11 = ((bottom * fx) >> 16 ^ negate) - negate;
        const Lanes shares = (s00 + share_limit) | (s01 + share_limit) << 8 | (s10 + share_limit) << 16 |
                             (s11 + share_limit) << 24;
        __builtin_memcpy(b.shares + i, &shares, sizeof shares);
        __builtin_memcpy(b.at + i, &at, sizeof at);
        xs += 8 * sx;
        ys += 8 * sy;
    }
}

// A pixel plus a share, clamped to draw_min..draw_max, by table: shorter
// than the two comparisons on the chain from one splat to the next.
struct ClampTable {
    uint8_t value[256 + 2 * share_limit];
};
constexpr ClampTable clamp_table = [] {
    ClampTable t{};
    for (int i = 0; i < static_cast<int>(256 + 2 * share_limit); ++i) {
        int sum = i - static_cast<int>(share_limit);
        t.value[i] = static_cast<uint8_t>(sum > draw_max ? draw_max : sum < draw_min ? draw_min : sum);
    }
    return t;
}();

// Share k of a splat's packed shares, plus share_limit.
RIBBON_INLINE uint32_t biased_share(uint32_t shares, int k) { return (shares >> (8 * k)) & 0xFF; }

RIBBON_INLINE void add_share(uint8_t* frame, uint16_t at, uint32_t biased) {
    frame[at] = clamp_table.value[frame[at] + biased];
}


RIBBON_INLINE void add_splat(uint8_t* frame, const SplatBlock& b, int j) {
    const uint16_t at = static_cast<uint16_t>(b.at[j]);
    const uint32_t shares = b.shares[j];
    add_share(frame, at, biased_share(shares, 0));
    add_share(frame, static_cast<uint16_t>(at + 1), biased_share(shares, 1));
    add_share(frame, static_cast<uint16_t>(at + screen_width), biased_share(shares, 2));
    add_share(frame, static_cast<uint16_t>(at + 321), biased_share(shares, 3));
}

// The same for a splat known to lie inside the picture, whose offsets
// cannot wrap.
RIBBON_INLINE void add_splat_inside(uint8_t* frame, const SplatBlock& b, int j) {
    uint8_t* p = frame + b.at[j];
    const uint32_t shares = b.shares[j];
    p[0] = clamp_table.value[p[0] + biased_share(shares, 0)];
    p[1] = clamp_table.value[p[1] + biased_share(shares, 1)];
    p[screen_width] = clamp_table.value[p[screen_width] + biased_share(shares, 2)];
    p[321] = clamp_table.value[p[321] + biased_share(shares, 3)];
}

RIBBON_INLINE void add_block(uint8_t* frame, const SplatBlock& b, int count) {
    for (int j = 0; j < count; ++j) add_splat(frame, b, j);
}

// Consecutive splats share pixels, so each waits for the one before through
// memory. A segment is therefore drawn as two halves side by side, one
// splat of each in turn, where that gives the same bytes:
//
// - A pixel touched by one half only sees its shares in order.
// - All shares of a segment have the amount's sign. Adding same-signed
//   shares and clamping is the same in any order once a pixel is on the
//   inner side of the clamp it pushes toward (at least draw_min for a
//   positive amount, at most draw_max for a negative one): it is then
//   min(draw_max, v + sum), or max(draw_min, v + sum). So a pixel touched by
//   both halves must start out on that side.
//
// Both are checked before drawing: the splats lie on a line, so their
// columns and rows move one way only, and the halves' far ends (more than
// split_margin splats from where they meet) cover neither a column nor a
// row in common with the other half; the pixels of the splats near the
// meeting point are then the only ones both can touch, and those are read.
// The line must lie inside the picture, where offsets do not wrap.
constexpr int split_margin = 4;
constexpr int min_split = 4 * split_margin;

struct Spot {
    int64_t x, y;  // pixel column and row of the splat's top left
};

// The pixels of the splats from a0 to a1 and those of the splats from b0 to
// b1, on one line, have no column or no row in common.
bool apart(const Spot& a0, const Spot& a1, const Spot& b0, const Spot& b1) {
    auto disjoint = [](int64_t p0, int64_t p1, int64_t q0, int64_t q1) {
        const int64_t p_lo = p0 < p1 ? p0 : p1, p_hi = (p0 < p1 ? p1 : p0) + 1;
        const int64_t q_lo = q0 < q1 ? q0 : q1, q_hi = (q0 < q1 ? q1 : q0) + 1;
        return p_hi < q_lo || q_hi < p_lo;
    };
    return disjoint(a0.x, a1.x, b0.x, b1.x) || disjoint(a0.y, a1.y, b0.y, b1.y);
}

bool halves_may_interleave(const uint8_t* frame, const SplatBlock& b, int n, int32_t x, int32_t y, int32_t sx,
                           int32_t sy, int16_t amount) {
    // Positions without wrap-around; inside the picture they are positive,
    // so the shift is the division the splat makes.
    auto spot = [&](int k) {
        return Spot{(int64_t{x} + int64_t{k} * sx) >> 16, (int64_t{y} + int64_t{k} * sy) >> 16};
    };
    auto inside = [&](int k) {
        const int64_t px = int64_t{x} + int64_t{k} * sx, py = int64_t{y} + int64_t{k} * sy;
        return px >= 0 && py >= 0 && (px >> 16) <= screen_width - 2 && (py >> 16) <= screen_height - 2;
    };
    if (!inside(0) || !inside(n - 1)) return false;
    const int h = n / 2;
    const Spot first = spot(0), last = spot(n - 1);
    if (!apart(first, spot(h - split_margin - 1), spot(h), last)) return false;
    if (!apart(first, spot(h - 1), spot(h + split_margin), last)) return false;
    for (int j = h - split_margin; j < h + split_margin; ++j) {
        constexpr uint16_t corners[4] = {0, 1, screen_width, screen_width + 1};
        for (uint16_t corner : corners) {
            const uint8_t v = frame[static_cast<uint16_t>(b.at[j] + corner)];
            if (amount > 0 ? v < draw_min : v > draw_max) return false;
        }
    }
    return true;
}

RIBBON_INLINE void draw(const SegmentEnds& e, int16_t amount) {
    splat_amount = amount;
    int32_t dx = wrap_sub(e.x1, e.x0);
    int32_t dy = wrap_sub(e.y1, e.y0);
    int16_t n = segment_splat_count_fast(dx, dy);
    if (n <= 0) return;
    int32_t sx = dx / n;
    int32_t sy = dy / n;
    uint32_t x = static_cast<uint32_t>(wrap_add(e.x0, sx / 2));
    uint32_t y = static_cast<uint32_t>(wrap_add(e.y0, sy / 2));
    uint8_t* frame = mem_segment_bytes(draw_target.segment);
    const uint32_t negate = amount < 0 ? ~0u : 0u;
    const uint32_t magnitude = static_cast<uint32_t>(amount < 0 ? -amount : amount);
    SplatBlock b;
    if (n >= min_split && n <= splat_block) {
        work_out(b, n, x, y, static_cast<uint32_t>(sx), static_cast<uint32_t>(sy), magnitude, negate);
        if (halves_may_interleave(frame, b, n, static_cast<int32_t>(x), static_cast<int32_t>(y), sx, sy, amount)) {
            const int h = n / 2;
            for (int j = 0; j < h; ++j) {
                add_splat_inside(frame, b, j);
                add_splat_inside(frame, b, h + j);
            }
            if (n % 2 != 0) add_splat_inside(frame, b, n - 1);
        } else {
            add_block(frame, b, n);
        }
        return;
    }
    for (int done = 0; done < n; done += splat_block) {
        const int count = n - done < splat_block ? n - done : splat_block;
        const uint32_t k = static_cast<uint32_t>(done);
        work_out(b, count, x + k * static_cast<uint32_t>(sx), y + k * static_cast<uint32_t>(sy),
                 static_cast<uint32_t>(sx), static_cast<uint32_t>(sy), magnitude, negate);
        add_block(frame, b, count);
    }
}

RIBBON_INLINE void update(int32_t t) {
    const CachedEnds now = ends_at(t);
    const CachedEnds& old = ends_at(wrap_sub(t, trail_lag));
    draw(now.a, base_amount);
    draw(now.b, -base_amount);
    draw(old.a, -base_amount);
    draw(old.b, base_amount);
}

}  // namespace

void ribbon_update_fast(int32_t t) { update(t); }

#if defined(__x86_64__)
__attribute__((target("avx2"))) void ribbon_update_avx2(int32_t t) { update(t); }
#endif

#undef RIBBON_INLINE
