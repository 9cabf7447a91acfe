/*
 * Works out both segments' endpoints from the time alone and draws four segments a frame: the
 * current pair with opposite signs, then the pair from trail_lag earlier with those signs
 * reversed.
 */
#include "machine/x87.h"
#include "ribbon/paths.h"
#include "ribbon/ribbon.h"

namespace {

Fixed16 coordinate(const Path& path, int32_t t, float amplitude, float centre) {
    Extended u = curve_argument(path, t);
    Extended f = path.curve == Curve::sin ? x87_sin(u) : x87_cos(u);
    // At t = 0 a sine x gives 160 * 65536 = 10485760, and a cosine y gives (90 + 100) * 65536 =
    // 12451840.
    return x87_store_int32(curve_point(f, amplitude, centre));
}

}  // namespace

// x0 and x1 swing across the screen, y0 and y1 up and down it.
Fixed16 segment_coordinate(Segment segment, int k, int32_t t) {
    const Path& p = paths[segment == Segment::a ? 0 : 1][k];
    return k % 2 == 0 ? coordinate(p, t, x_amplitude, x_centre) : coordinate(p, t, y_amplitude, y_centre);
}

bool same_path_as_a(int k) {
    return paths[0][k].curve == paths[1][k].curve && paths[0][k].period == paths[1][k].period;
}

SegmentEnds segment_endpoints(Segment segment, int32_t t) {
    return SegmentEnds{segment_coordinate(segment, 0, t), segment_coordinate(segment, 1, t),
                       segment_coordinate(segment, 2, t), segment_coordinate(segment, 3, t)};
}

namespace {

void draw(Segment segment, int32_t t, int16_t amount) {
    SegmentEnds e = segment_endpoints(segment, t);
    // draw_segment takes no amount, so the global is set before the call.
    splat_amount = amount;
    draw_segment(e.x0, e.y0, e.x1, e.y1);
}

}  // namespace

void ribbon_update_reference(int32_t t) {
    // Wraps instead of overflowing when t is near the lowest int32_t.
    int32_t old = wrap_sub(t, trail_lag);
    draw(Segment::a, t, base_amount);
    draw(Segment::b, t, -base_amount);
    draw(Segment::a, old, -base_amount);
    draw(Segment::b, old, base_amount);
}
