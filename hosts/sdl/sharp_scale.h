// The 320x200 picture scaled to its place in the window in one step, for
// renderers that scale on the processor. Sharp bilinear: an output pixel that
// lies inside one picture pixel takes its colour (nearest), one that straddles
// a pixel edge blends the two pixels by how much of it lies on each side, so
// every pixel keeps its hard shape and rows and columns come out even at any
// size. At most two taps per axis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// One output pixel along an axis: picture pixel `index`, and the weight
// (0..255, of 256) that pixel index + 1 adds to it.
struct ScaleTap {
    uint16_t index;
    uint16_t weight;
};

// The tap of output pixel j when `source` pixels become `dest` pixels.
ScaleTap scale_tap(int source, int dest, int j);

// Each channel, alpha included, (a * (256 - w) + b * w + 128) >> 8.
uint32_t blend_pixels(uint32_t a, uint32_t b, unsigned w);

// A stretch of one output row: `count` copies of picture pixel `index`, or,
// when weight is not 0, one pixel blending it with the next.
struct ScaleRun {
    uint16_t index;
    uint16_t count;
    uint16_t weight;
};

// Where the picture goes in the output, and the plan for getting it there.
struct SharpScaler {
    int out_w = 0, out_h = 0;          // the whole output
    int x = 0, y = 0, w = 0, h = 0;    // the picture's place in it
    std::vector<ScaleTap> rows;        // h taps
    std::vector<ScaleRun> runs;        // one output row, left to right
    std::vector<uint32_t> blended;     // a picture row blended with the next
    std::vector<uint32_t> line;        // one output row, with room to overrun
    std::vector<uint32_t> previous;    // the picture last scaled
    std::vector<uint8_t> changed;      // per picture row, since then
    // The output rows written by the last sharp_scale, as [first, end) bands.
    std::vector<std::pair<int, int>> bands;
};

// Sets the output size and the place of the picture in it.
void sharp_scale_prepare(SharpScaler& scaler, int out_w, int out_h, int x, int y, int w, int h);

// Scales the 320x200 picture (0xAARRGGBB, rows 320 apart) into its place in
// out (rows `pitch` pixels apart). An output keeps its contents between
// calls: only rows whose picture rows changed since the last call are
// written (their bands are left in scaler.bands). With `whole` set (a new
// output), everything is written, the borders outside the place painted
// opaque black.
void sharp_scale(SharpScaler& scaler, const uint32_t* picture, uint32_t* out, size_t pitch,
                 bool whole);

// The same, pixel by pixel from the definition, borders always painted:
// what sharp_scale must match.
void sharp_scale_reference(const uint32_t* picture, int out_w, int out_h, int x, int y, int w,
                           int h, uint32_t* out, size_t pitch);
