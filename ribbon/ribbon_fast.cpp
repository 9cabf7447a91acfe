#include "ribbon/ribbon_fast.h"

#include "machine/platform.h"
#include "ribbon/ribbon.h"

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
    for (int k = 0; k < 4; ++k) b[k] = shared[k] ? of_a[k] : segment_coordinate(Segment::b, k, t);
    return SegmentEnds{b[0], b[1], b[2], b[3]};
}

const CachedEnds& ends_at(int32_t t) {
    CachedEnds& e = ends_cache[static_cast<uint32_t>(t) % cache_slots];
    if (!e.valid || e.t != t) {
        const SegmentEnds a = segment_endpoints(Segment::a, t);
        e = CachedEnds{true, t, a, b_endpoints(a, t)};
    }
    return e;
}

// A segment's splats are worked out a block at a time, eight at once in
// vector lanes, and then added into the frame in order, one after the other
// as the straightforward code does: consecutive splats share pixels.
constexpr int splat_block = 256;

struct SplatBlock {
    uint32_t at[splat_block];       // offset of (x, y)
    int32_t share[4][splat_block];  // (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1)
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
        const Lanes at = (yi * 320u + xi) & 0xFFFF;
        const Lanes fx = xs & 0xFFFF, fy = ys & 0xFFFF;
        const Lanes top = (magnitude * (65536 - fy)) >> 16, bottom = (magnitude * fy) >> 16;
        const Lanes s00 = (((65536 - fx) * top) >> 16 ^ negate) - negate;
        const Lanes s01 = ((top * fx) >> 16 ^ negate) - negate;
        const Lanes s10 = (((65536 - fx) * bottom) >> 16 ^ negate) - negate;
        const Lanes s11 = ((bottom * fx) >> 16 ^ negate) - negate;
        __builtin_memcpy(b.at + i, &at, sizeof at);
        __builtin_memcpy(b.share[0] + i, &s00, sizeof s00);
        __builtin_memcpy(b.share[1] + i, &s01, sizeof s01);
        __builtin_memcpy(b.share[2] + i, &s10, sizeof s10);
        __builtin_memcpy(b.share[3] + i, &s11, sizeof s11);
        xs += 8 * sx;
        ys += 8 * sy;
    }
}

// A pixel plus a share, clamped to draw_min..draw_max, by table: shorter
// than the two comparisons on the chain from one splat to the next.
constexpr int share_limit = base_amount;
struct ClampTable {
    uint8_t value[256 + 2 * share_limit];
};
constexpr ClampTable clamp_table = [] {
    ClampTable t{};
    for (int i = 0; i < 256 + 2 * share_limit; ++i) {
        int sum = i - share_limit;
        t.value[i] = static_cast<uint8_t>(sum > draw_max ? draw_max : sum < draw_min ? draw_min : sum);
    }
    return t;
}();

RIBBON_INLINE void add_share(uint8_t* frame, uint16_t at, int32_t share) {
    frame[at] = clamp_table.value[frame[at] + share + share_limit];
}

RIBBON_INLINE void add_block(uint8_t* frame, const SplatBlock& b, int count) {
    for (int j = 0; j < count; ++j) {
        const uint16_t at = static_cast<uint16_t>(b.at[j]);
        add_share(frame, at, b.share[0][j]);
        add_share(frame, static_cast<uint16_t>(at + 1), b.share[1][j]);
        add_share(frame, static_cast<uint16_t>(at + 320), b.share[2][j]);
        add_share(frame, static_cast<uint16_t>(at + 321), b.share[3][j]);
    }
}

RIBBON_INLINE void draw(const SegmentEnds& e, int16_t amount) {
    splat_amount = amount;
    int32_t dx = wrap_sub(e.x1, e.x0);
    int32_t dy = wrap_sub(e.y1, e.y0);
    int16_t n = segment_splat_count(dx, dy);
    if (n <= 0) return;
    int32_t sx = dx / n;
    int32_t sy = dy / n;
    uint32_t x = static_cast<uint32_t>(wrap_add(e.x0, sx / 2));
    uint32_t y = static_cast<uint32_t>(wrap_add(e.y0, sy / 2));
    uint8_t* frame = mem_segment_bytes(draw_target.segment);
    const uint32_t negate = amount < 0 ? ~0u : 0u;
    const uint32_t magnitude = static_cast<uint32_t>(amount < 0 ? -amount : amount);
    SplatBlock b;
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
