// The ribbon phase's drawing: clamped accumulation, bilinear splats, the
// segment stepper and the two moving segments with their delayed negatives.
#pragma once

#include <cstdint>

#include "machine/frames.h"

using Fixed16 = int32_t;  // 16 fractional bits: 65,536 is one pixel

extern Frame draw_target;
extern int16_t splat_amount;

constexpr int16_t base_amount = 12;
constexpr int32_t trail_lag = 240;
constexpr uint8_t draw_min = 65;
constexpr uint8_t draw_max = 191;

void accumulate_pixel(int16_t x, int16_t y, int16_t delta);
void splat(Fixed16 x, Fixed16 y);
int16_t segment_splat_count(int32_t dx, int32_t dy);
void draw_segment(Fixed16 x0, Fixed16 y0, Fixed16 x1, Fixed16 y1);

enum class Segment { a, b };

struct SegmentEnds {
    Fixed16 x0, y0, x1, y1;
};

SegmentEnds segment_endpoints(Segment segment, int32_t t);
// Coordinate k (0..3: x0, y0, x1, y1) of a segment at time t, and whether
// segment B's coordinate k follows the same path as A's (and so equals it at
// every time).
Fixed16 segment_coordinate(Segment segment, int k, int32_t t);
bool same_path_as_a(int k);

// One frame's drawing at time t: both segments, and both again with the
// opposite sign at t - trail_lag.
void ribbon_update_reference(int32_t t);

#if defined(RIBBONMELT_REAL_DOS)
inline void ribbon_update(int32_t t) { ribbon_update_reference(t); }
#else
inline void ribbon_update(int32_t t) { fast_paths.ribbon_update(t); }
#endif

// Register arithmetic: 32-bit sums and differences that wrap around.
inline int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
