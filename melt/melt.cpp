#include "melt/melt.h"

#include "machine/frames.h"
#include "machine/platform.h"

uint32_t random_seed;

uint16_t random_below(uint16_t n) {
    random_seed = random_seed * generator_multiplier + generator_increment;
    return static_cast<uint16_t>((uint64_t{random_seed} * n) >> 32);
}

// Reads only the snapshot W and writes only video memory V, so no pixel sees
// a value written in the same pass. The border of V is never written.
void melt_pass_reference() {
    const uint16_t w = work_frame.segment;
    const uint16_t v = video_memory.segment;
    for (uint16_t i = 0; i < picture_bytes; ++i) mem_write8(w, i, mem_read8(v, i));
    for (uint16_t y = 1; y <= melt_rows; ++y) {
        for (uint16_t x = 1; x <= melt_row_pixels; ++x) {
            uint16_t rx = random_below(3);
            uint16_t ry = random_below(3);
            uint16_t at = static_cast<uint16_t>(y * screen_width + x);
            uint16_t c = mem_read8(w, static_cast<uint16_t>((y + ry - 1) * screen_width + (x + rx - 1)));
            uint16_t s = static_cast<uint16_t>(4 * c + mem_read8(w, at - 1) + mem_read8(w, at - screen_width) +
                                               mem_read8(w, at + 1) + mem_read8(w, at + screen_width) + 16);
            mem_write8(v, at, static_cast<uint8_t>(s >> 3));
        }
    }
}
