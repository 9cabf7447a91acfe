#include "machine/x87.h"
#include "ribbon/ribbon.h"

// The horizontal distance counts at 1/1.2: pixels are 1.2 times as tall as
// they are wide on a 4:3 screen. A count that does not fit 16 bits stores
// as -32768.
int16_t segment_splat_count(int32_t dx, int32_t dy) {
    Extended ex = Extended(dx) / 1.2L / 65536;
    Extended ey = Extended(dy) / 65536;
    Extended length = x87_sqrt(ex * ex + ey * ey);
    return x87_store_int16(length + 1.0L);
}

// A segment too long for the count draws nothing.
void draw_segment(Fixed16 x0, Fixed16 y0, Fixed16 x1, Fixed16 y1) {
    int32_t dx = wrap_sub(x1, x0);
    int32_t dy = wrap_sub(y1, y0);
    int16_t n = segment_splat_count(dx, dy);
    if (n <= 0) return;
    int32_t sx = dx / n;
    int32_t sy = dy / n;
    int32_t x = wrap_add(x0, sx / 2);
    int32_t y = wrap_add(y0, sy / 2);
    for (int16_t k = 0; k < n; ++k) {
        splat(x, y);
        x = wrap_add(x, sx);
        y = wrap_add(y, sy);
    }
}
