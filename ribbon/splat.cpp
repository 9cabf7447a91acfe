#include "machine/platform.h"
#include "ribbon/ribbon.h"

Frame draw_target;
int16_t splat_amount;

// No bounds check: the offset is a 16-bit register and wraps inside the
// frame's segment, so a draw past the picture lands elsewhere in the frame.
void accumulate_pixel(int16_t x, int16_t y, int16_t delta) {
    uint16_t offset = static_cast<uint16_t>(static_cast<uint16_t>(y) * uint16_t{screen_width} + static_cast<uint16_t>(x));
    int16_t sum = static_cast<int16_t>(mem_read8(draw_target.segment, offset) + delta);
    uint8_t value = sum > draw_max ? draw_max : sum < draw_min ? draw_min : static_cast<uint8_t>(sum);
    mem_write8(draw_target.segment, offset, value);
}

// Divisions truncate toward zero, as IDIV does; only the low 16 bits of each
// share are passed on.
void splat(Fixed16 x, Fixed16 y) {
    int32_t xi = x / 65536;
    int32_t yi = y / 65536;
    int32_t fx = x & 0xFFFF;
    int32_t fy = y & 0xFFFF;
    int32_t a = splat_amount;
    int32_t top = (a * (65536 - fy)) / 65536;
    int32_t bottom = (a * fy) / 65536;
    auto low16 = [](int32_t v) { return static_cast<int16_t>(v); };
    accumulate_pixel(low16(xi), low16(yi), low16(((65536 - fx) * top) / 65536));
    accumulate_pixel(low16(xi + 1), low16(yi), low16((top * fx) / 65536));
    accumulate_pixel(low16(xi), low16(yi + 1), low16(((65536 - fx) * bottom) / 65536));
    accumulate_pixel(low16(xi + 1), low16(yi + 1), low16((bottom * fx) / 65536));
}
