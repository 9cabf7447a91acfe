// ZMBV, the lossless 8-bit video codec PC emulators capture with, coded
// with zlib: a key frame holds the palette and every pixel; each frame after
// it, the blocks of 16 x 16 pixels that changed, as the exclusive or with
// the frame before (and the palette's, when it changed). One zlib stream
// runs from a key frame to the frame before the next one, so such a run is
// coded on its own, and runs can be coded side by side.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/capture/frame_shape.h"

// The frames from one key frame on. Each screen is the 64,000 bytes of a
// shown picture, each palette 256 entries of r, g, b in 8 bits.
struct ZmbvRun {
    FrameShape shape;
    int level = 4;  // zlib's, 1..9
    std::vector<const uint8_t*> screens, palettes;
    // The result: a packet per frame, the first a key frame.
    std::vector<std::vector<uint8_t>> packets;
    bool failed = false;  // zlib failed (out of memory)
};

// Codes run.packets from run.screens and run.palettes.
void zmbv_code_run(ZmbvRun& run);

constexpr int zmbv_block = 16;  // the blocks' width and height
