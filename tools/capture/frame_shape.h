// The size a recorded picture is given: a whole-number enlargement, and
// optionally the 4:3 shape a screen showed the 320x200 picture in.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/screen.h"
constexpr int max_scale = 8;

struct FrameShape {
    int scale = 1;        // 1..max_scale
    bool aspect = false;  // 4:3: rows repeated 6 for every 5
};

int shape_width(const FrameShape& shape);   // 320 x scale
int shape_height(const FrameShape& shape);  // 200 x scale, or 240 x scale with aspect

// First output row of screen row y (0..200; 200 gives the height). With
// aspect, row y covers output rows floor(6 x scale x y / 5) up to the next
// row's first: at scale 5 every row is exactly 6 tall, at scale 1 every
// fifth row (4, 9, 14, ...) is shown twice.
int shape_row_start(const FrameShape& shape, int y);

// One output row: pixels x0..x1-1 of a screen row, each repeated scale times.
void shape_expand_row(const FrameShape& shape, const uint8_t* screen_row, int x0, int x1,
                      uint8_t* out);

// The whole picture (64,000 bytes of video memory) at the output size.
void shape_picture(const FrameShape& shape, const uint8_t* video, std::vector<uint8_t>* out);
