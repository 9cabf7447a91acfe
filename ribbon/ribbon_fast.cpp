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

// accumulate_pixel and splat, with the frame's base address found once and
// the four pixels' offsets from one: the offset of (x + 1, y + 1) is that of
// (x, y) plus 321, modulo 2^16 as the register wrapped.
inline void accumulate(uint8_t* frame, uint16_t offset, int16_t delta) {
    int16_t sum = static_cast<int16_t>(frame[offset] + delta);
    frame[offset] = sum > draw_max ? draw_max : sum < draw_min ? draw_min : static_cast<uint8_t>(sum);
}

inline void splat_into(uint8_t* frame, int32_t a, Fixed16 x, Fixed16 y) {
    int32_t fx = x & 0xFFFF;
    int32_t fy = y & 0xFFFF;
    int32_t top = (a * (65536 - fy)) / 65536;
    int32_t bottom = (a * fy) / 65536;
    uint16_t at = static_cast<uint16_t>(static_cast<uint16_t>(y / 65536) * 320u + static_cast<uint16_t>(x / 65536));
    auto low16 = [](int32_t v) { return static_cast<int16_t>(v); };
    accumulate(frame, at, low16(((65536 - fx) * top) / 65536));
    accumulate(frame, static_cast<uint16_t>(at + 1), low16((top * fx) / 65536));
    accumulate(frame, static_cast<uint16_t>(at + 320), low16(((65536 - fx) * bottom) / 65536));
    accumulate(frame, static_cast<uint16_t>(at + 321), low16((bottom * fx) / 65536));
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
    for (int16_t k = 0; k < n; ++k) {
        splat_into(frame, amount, x, y);
        x = wrap_add(x, sx);
        y = wrap_add(y, sy);
    }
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

