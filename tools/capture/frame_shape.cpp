/*
 * Enlarges a 320x200 picture by repeating pixels and rows; heights and row positions all come from
 * shape_row_start, so neighbouring rows meet without gap or overlap.
 */
#include "tools/capture/frame_shape.h"

#include <cstring>

int shape_width(const FrameShape& shape) { return screen_width * shape.scale; }

int shape_height(const FrameShape& shape) { return shape_row_start(shape, screen_height); }

int shape_row_start(const FrameShape& shape, int y) {
    // Multiplying before dividing keeps rounding from adding up: at scale 2, rows 0 to 5 start at
    // 0, 2, 4, 7, 9, 12.
    return shape.aspect ? 6 * shape.scale * y / 5 : shape.scale * y;
}

// out needs room for (x1 - x0) x scale bytes.
void shape_expand_row(const FrameShape& shape, const uint8_t* screen_row, int x0, int x1,
                      uint8_t* out) {
    if (shape.scale == 1) {
        std::memcpy(out, screen_row + x0, x1 - x0);
        return;
    }
    for (int x = x0; x < x1; ++x, out += shape.scale) std::memset(out, screen_row[x], shape.scale);
}

void shape_picture(const FrameShape& shape, const uint8_t* video, std::vector<uint8_t>* out) {
    int width = shape_width(shape);
    out->resize(size_t(width) * shape_height(shape));
    for (int y = 0; y < screen_height; ++y) {
        uint8_t* first = out->data() + size_t(shape_row_start(shape, y)) * width;
        shape_expand_row(shape, video + y * screen_width, 0, screen_width, first);
        // With aspect at scale 1, row 4 covers output rows 4 and 5, so 5 is copied from 4.
        for (int r = shape_row_start(shape, y) + 1; r < shape_row_start(shape, y + 1); ++r)
            std::memcpy(out->data() + size_t(r) * width, first, width);
    }
}
