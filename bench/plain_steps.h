// The ribbon frame and the melt pass written the plain way on byte arrays,
// as a C programmer would write them from the description of the steps: the
// yardstick the program's own versions are measured against. Compiled at -O2.
#pragma once

#include <cstdint>

struct PlainMachine {
    uint8_t work[65536];
    uint8_t video[65536];
    uint32_t seed;
};

// Draws the frame of time t into work (both segments and their delayed
// negatives) and copies work to video.
void plain_ribbon_frame(PlainMachine& m, int32_t t);

// One melt pass: work takes a snapshot of the picture, video the filtered one.
void plain_melt_pass(PlainMachine& m);
