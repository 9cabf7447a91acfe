/*
 * Draws ribbon frames and melt passes on two byte arrays, work and video, with integer and
 * x87-style arithmetic that must give the same bytes as the program's own versions. A ribbon frame
 * turns time into 16.16 fixed-point end points, walks each segment and spreads every step over
 * four pixels of work, then copies work to video. A melt pass goes the other way, from video
 * through work back to video.
 */
#include "plain_steps.h"

#include <cmath>
#include <cstring>

namespace {

// NaN fails both comparisons, so it gives INT32_MIN like a value out of range. rintl follows the
// current rounding mode: by default 2.5 becomes 2.
int32_t store_int32(long double x) {
    long double r = rintl(x);
    if (!(r >= -2147483648.0L && r <= 2147483647.0L)) return INT32_MIN;
    return (int32_t)r;
}

int16_t store_int16(long double x) {
    long double r = rintl(x);
    if (!(r >= -32768.0L && r <= 32767.0L)) return INT16_MIN;
    return (int16_t)r;
}

int32_t coordinate(bool use_sin, float period, int32_t t, float amplitude, float centre) {
    long double u = (long double)t / 4.0f / period;
    long double f = use_sin ? sinl(u) : cosl(u);
    return store_int32((f * amplitude + centre) * 65536.0f);
}

void add_pixel(uint8_t* frame, int16_t x, int16_t y, int16_t delta) {
    // The offset wraps at 16 bits, so frame must hold 65536 bytes, not just the 64000 shown.
    uint16_t offset = (uint16_t)((uint16_t)y * 320u + (uint16_t)x);
    int16_t sum = (int16_t)(frame[offset] + delta);
    frame[offset] = sum > 191 ? 191 : sum < 65 ? 65 : (uint8_t)sum;
}

void splat(uint8_t* frame, int32_t a, int32_t x, int32_t y) {
    int32_t xi = x / 65536, yi = y / 65536;
    int32_t fx = x & 0xFFFF, fy = y & 0xFFFF;
    // Division truncates toward zero, so -12 gives exactly the negated shares of 12. With fx and
    // fy both 32768, top and bottom are 6 and each pixel gets 3; a shift would round the negative
    // shares down.
    int32_t top = (a * (65536 - fy)) / 65536;
    int32_t bottom = (a * fy) / 65536;
    add_pixel(frame, (int16_t)xi, (int16_t)yi, (int16_t)(((65536 - fx) * top) / 65536));
    add_pixel(frame, (int16_t)(xi + 1), (int16_t)yi, (int16_t)((top * fx) / 65536));
    add_pixel(frame, (int16_t)xi, (int16_t)(yi + 1), (int16_t)(((65536 - fx) * bottom) / 65536));
    add_pixel(frame, (int16_t)(xi + 1), (int16_t)(yi + 1), (int16_t)((bottom * fx) / 65536));
}

int32_t wrapped(int64_t v) { return (int32_t)(uint32_t)v; }

void draw_segment(uint8_t* frame, int32_t amount, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int32_t dx = wrapped((int64_t)x1 - x0), dy = wrapped((int64_t)y1 - y0);
    long double ex = (long double)dx / 1.2L / 65536, ey = (long double)dy / 65536;
    // Equal end points give n = 1, one splat; 120 pixels straight across give 120 / 1.2 + 1 = 101.
    int16_t n = store_int16(sqrtl(ex * ex + ey * ey) + 1.0L);
    if (n <= 0) return;
    int32_t sx = dx / n, sy = dy / n;
    int32_t x = wrapped((int64_t)x0 + sx / 2), y = wrapped((int64_t)y0 + sy / 2);
    for (int16_t k = 0; k < n; ++k) {
        splat(frame, amount, x, y);
        x = wrapped((int64_t)x + sx);
        y = wrapped((int64_t)y + sy);
    }
}

void draw_moving(uint8_t* frame, bool second, int32_t t, int32_t amount) {
    static const float periods[2][4] = {{80, 50, 60, 100}, {82, 58, 60, 66}};
    const float* p = periods[second];
    int32_t x0 = coordinate(true, p[0], t, 150, 160);
    int32_t y0 = coordinate(false, p[1], t, 90, 100);
    int32_t x1 = coordinate(true, p[2], t, 150, 160);
    int32_t y1 = coordinate(true, p[3], t, 90, 100);
    draw_segment(frame, amount, x0, y0, x1, y1);
}

}  // namespace

void plain_ribbon_frame(PlainMachine& m, int32_t t) {
    int32_t old = wrapped((int64_t)t - 240);
    draw_moving(m.work, false, t, 12);
    draw_moving(m.work, true, t, -12);
    draw_moving(m.work, false, old, -12);
    draw_moving(m.work, true, old, 12);
    // What was drawn stays in work, and the opposite amounts take it off 240 frames later.
    for (int i = 0; i < 65536; i += 4) {
        uint32_t d;
        memcpy(&d, m.work + i, 4);
        memcpy(m.video + i, &d, 4);
    }
}

void plain_melt_pass(PlainMachine& m) {
    memcpy(m.work, m.video, 64000);
    for (int y = 1; y <= 198; ++y)
        for (int x = 1; x <= 318; ++x) {
            m.seed = m.seed * 134775813u + 1u;
            // The product's high word is 0, 1 or 2, an offset of -1 to 1. The column is drawn
            // before the row; swapping them changes the picture.
            int rx = (int)(((uint64_t)m.seed * 3) >> 32);
            m.seed = m.seed * 134775813u + 1u;
            int ry = (int)(((uint64_t)m.seed * 3) >> 32);
            int at = y * 320 + x;
            int s = 4 * m.work[(y + ry - 1) * 320 + x + rx - 1] + m.work[at - 1] + m.work[at - 320] +
                    m.work[at + 1] + m.work[at + 320] + 16;
            // The weights add up to 8 and the 16 adds 2: an even area of 128 becomes 130, and one
            // of 254 wraps to 0.
            m.video[at] = (uint8_t)(s >> 3);
        }
}
