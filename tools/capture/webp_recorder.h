// Animated WebP of the frames shown, lossless. Each frame is coded on its
// own by libwebp as the rectangle that changed since the frame before it,
// stored the smaller of two ways: every pixel as it is, drawn over the
// canvas; or the unchanged ones transparent, blended onto it. Frames are
// coded side by side (work_pool.h) and written in order as they are done,
// so the recording holds only the frames being coded, and has the same
// bytes for any number of processors. A frame that shows what the one
// before it showed lengthens that one.
//
// Frames carry their times in milliseconds the way the GIF's carry
// hundredths: each frame starts at the rounded time it is due, so its
// duration is the difference of two rounded times and the animation never
// drifts more than half a millisecond from the demo's 70.086 frames a
// second (14 and 15 ms at every frame).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hosts/common/atomic_file.h"
#include "tools/capture/frame_shape.h"

// Demo time of n frames, in milliseconds, rounded to nearest.
uint64_t demo_milliseconds(uint64_t frames);

// One frame as it is coded, on any processor: its inputs, fixed when it is
// handed out, and what stores it.
struct WebpFrame {
    const struct WebpRecorder* rec = nullptr;
    const uint8_t* now = nullptr;      // the screen's indices
    const uint8_t* was = nullptr;      // the frame before's; nullptr for the first
    const uint32_t* colours = nullptr;      // ARGB of each index
    const uint32_t* was_colours = nullptr;
    uint64_t start = 0;                // ms
    // The result.
    bool same = false;    // shows what the frame before showed
    int x = 0, y = 0, width = 0, height = 0;  // the rectangle stored, in output pixels
    bool blend = false;   // unchanged pixels transparent, blended
    std::vector<uint8_t> bytes;  // its VP8L chunk
    bool failed = false;
    uint64_t ticket = 0;
};

struct WebpRecorder {
    AtomicFile file;
    FILE* out = nullptr;  // the file written (atomic_spool_open)
    FrameShape shape;
    uint64_t first_frame = 1;  // frame number that starts the clock
    // Frames are coded at most window at a time; frame n is coding[n %
    // coding.size()], its screen screens[n % screens.size()].
    int window = 1;
    std::vector<std::vector<uint8_t>> screens;
    std::vector<std::array<uint32_t, 256>> palettes;
    std::vector<WebpFrame> coding;
    uint64_t posted = 0, written = 0;
    // The frame written last, held until the next one that differs starts.
    bool held = false;
    WebpFrame holding;
    bool alpha = false;   // some frame is blended
    uint64_t frames = 0;  // written into the file
    bool failed = false;
    std::string why;
};

// Creates the file under a temporary name. Nothing is visible at path until
// webp_finish succeeds.
bool webp_open(WebpRecorder& rec, const std::string& path, const FrameShape& shape,
               uint64_t first_frame, std::string* error);
// Records the picture shown at this frame (frames must increase).
bool webp_add_frame(WebpRecorder& rec, uint64_t frame, const uint8_t* video,
                    const uint8_t (*dac)[3], std::string* error);
// The run's last shown frame ends the last frame's time. Writes the rest,
// closes and renames; on failure nothing is left behind.
bool webp_finish(WebpRecorder& rec, uint64_t last_frame, std::string* error);
void webp_abandon(WebpRecorder& rec);
