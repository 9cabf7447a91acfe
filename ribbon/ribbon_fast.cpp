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

const CachedEnds& ends_at(int32_t t) {
    CachedEnds& e = ends_cache[static_cast<uint32_t>(t) % cache_slots];
    if (!e.valid || e.t != t) e = CachedEnds{true, t, segment_endpoints(Segment::a, t), segment_endpoints(Segment::b, t)};
    return e;
}

// Division truncates toward zero, so the shares of -a are those of a
// negated: the shares are worked out for the magnitude by shifts and the
// sign applied after. Every product stays below 2^31 for the program's
// amounts, and every share fits 16 bits, so taking the low 16 bits (as the
// straightforward splat does) changes nothing.
static_assert(base_amount > 0 && base_amount < 0x4000);

struct Shares {
    int32_t s00, s01, s10, s11;  // (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1)
};

inline Shares shares(uint32_t magnitude, int32_t sign, Fixed16 x, Fixed16 y) {
    uint32_t fx = static_cast<uint32_t>(x) & 0xFFFF;
    uint32_t fy = static_cast<uint32_t>(y) & 0xFFFF;
    uint32_t top = (magnitude * (65536 - fy)) >> 16;
    uint32_t bottom = (magnitude * fy) >> 16;
    return Shares{sign * static_cast<int32_t>(((65536 - fx) * top) >> 16),
                  sign * static_cast<int32_t>((top * fx) >> 16),
                  sign * static_cast<int32_t>(((65536 - fx) * bottom) >> 16),
                  sign * static_cast<int32_t>((bottom * fx) >> 16)};
}

// The clamp as min and max, so that it compiles without branches.
inline int32_t clamped(int32_t sum) {
    sum = sum < draw_min ? draw_min : sum;
    return sum > draw_max ? draw_max : sum;
}

// The offset of (x, y) as the 16-bit register held it.
inline uint16_t offset_of(Fixed16 x, Fixed16 y) {
    return static_cast<uint16_t>(static_cast<uint16_t>(y / 65536) * 320u + static_cast<uint16_t>(x / 65536));
}

void draw_splats(uint8_t* frame, int16_t n, uint32_t magnitude, int32_t sign, Fixed16 x, Fixed16 y, int32_t sx,
                 int32_t sy) {
    for (int16_t k = 0; k < n; ++k) {
        const uint16_t at = offset_of(x, y);
        const Shares s = shares(magnitude, sign, x, y);
        frame[at] = static_cast<uint8_t>(clamped(frame[at] + s.s00));
        frame[static_cast<uint16_t>(at + 1)] = static_cast<uint8_t>(clamped(frame[static_cast<uint16_t>(at + 1)] + s.s01));
        frame[static_cast<uint16_t>(at + 320)] =
            static_cast<uint8_t>(clamped(frame[static_cast<uint16_t>(at + 320)] + s.s10));
        frame[static_cast<uint16_t>(at + 321)] =
            static_cast<uint8_t>(clamped(frame[static_cast<uint16_t>(at + 321)] + s.s11));
        x = wrap_add(x, sx);
        y = wrap_add(y, sy);
    }
}

void draw(const SegmentEnds& e, int16_t amount) {
    splat_amount = amount;
    int32_t dx = wrap_sub(e.x1, e.x0);
    int32_t dy = wrap_sub(e.y1, e.y0);
    int16_t n = segment_splat_count(dx, dy);
    if (n <= 0) return;
    int32_t sx = dx / n;
    int32_t sy = dy / n;
    int32_t x = wrap_add(e.x0, sx / 2);
    int32_t y = wrap_add(e.y0, sy / 2);
    uint8_t* frame = mem_segment_bytes(draw_target.segment);
    const int32_t sign = amount < 0 ? -1 : 1;
    const uint32_t magnitude = static_cast<uint32_t>(amount < 0 ? -amount : amount);
    draw_splats(frame, n, magnitude, sign, x, y, sx, sy);
}

}  // namespace

void ribbon_update_fast(int32_t t) {
    const CachedEnds now = ends_at(t);
    const CachedEnds& old = ends_at(wrap_sub(t, trail_lag));
    draw(now.a, base_amount);
    draw(now.b, -base_amount);
    draw(old.a, -base_amount);
    draw(old.b, base_amount);
}

