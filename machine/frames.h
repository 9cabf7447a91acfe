// Off-screen frames: whole 64 KB segments obtained from DOS, and the
// whole-frame copy that moves one frame into another or onto the screen.
#pragma once

#include <cstdint>

constexpr uint32_t frame_bytes = 65536;
constexpr uint32_t picture_bytes = 64000;
constexpr int screen_width = 320;
constexpr int screen_height = 200;

// A frame is the DOS segment that holds it; its data start at offset 0.
struct Frame {
    uint16_t segment;
};

constexpr Frame video_memory{0xA000};

uint16_t allocate_paragraphs(uint16_t paragraphs);
Frame acquire_frame();
void copy_frame(Frame source, Frame destination);
