// The picture's shape in mode 13h and the size of the frames that hold it:
// the one home of these numbers for the program, its hosts and its tools.
#pragma once

#include <cstdint>

constexpr int screen_width = 320;
constexpr int screen_height = 200;
constexpr uint32_t picture_bytes = uint32_t{screen_width} * screen_height;  // 64,000
constexpr uint32_t frame_bytes = 0x10000;  // a whole segment: 65,536

// Mode 13h's refresh, at which the demo is shown: 70.086 frames a second,
// counted per 1000 s so that schedules and delays stay whole numbers.
constexpr int64_t vga_frames_per_kilosecond = 70086;

// The VGA's graphics window, where the picture of mode 13h is: segment A000h.
constexpr uint16_t video_segment = 0xA000;
