// A freshly booted modelled machine and frames to draw into, for tests that
// call the program's parts directly.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/driver.h"
#include "machine/frames.h"
#include "machine/model.h"
#include "machine/platform.h"

// Resets the program's state as well as the machine, so a test does not inherit what an earlier
// one left.
inline void boot_machine() {
    reset_program_state();
    machine_reset(MachineConfig{});
}

// Each call acquires another frame; this helper does not release it.
inline Frame filled_frame(uint8_t value) {
    Frame f = acquire_frame();
    for (uint32_t i = 0; i < frame_bytes; ++i) mem_write8(f.segment, static_cast<uint16_t>(i), value);
    return f;
}

// Coordinates are not checked: x equal to screen_width reads the first pixel of the next row.
inline uint8_t pixel(Frame f, int x, int y) {
    return mem_read8(f.segment, static_cast<uint16_t>(y * screen_width + x));
}

inline void set_pixel(Frame f, int x, int y, uint8_t v) {
    mem_write8(f.segment, static_cast<uint16_t>(y * screen_width + x), v);
}

// Being a copy, it can be compared after further drawing.
inline std::vector<uint8_t> frame_contents(Frame f) {
    std::vector<uint8_t> bytes(frame_bytes);
    for (uint32_t i = 0; i < frame_bytes; ++i) bytes[i] = mem_read8(f.segment, static_cast<uint16_t>(i));
    return bytes;
}
