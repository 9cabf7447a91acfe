// Animated WebP of the frames shown, lossless, through libwebp's animation
// encoder. Frames carry their times in milliseconds the way the GIF's carry
// hundredths: each frame starts at the rounded time it is due, so its
// duration is the difference of two rounded times and the animation never
// drifts more than half a millisecond from the demo's 70.086 frames a
// second (14 and 15 ms at every frame).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/common/atomic_file.h"
#include "tools/capture/frame_shape.h"

struct WebPAnimEncoder;

// Demo time of n frames, in milliseconds, rounded to nearest.
uint64_t demo_milliseconds(uint64_t frames);

struct WebpRecorder {
    AtomicFile file;
    FrameShape shape;
    uint64_t first_frame = 1;  // frame number that starts the clock
    WebPAnimEncoder* encoder = nullptr;
    uint64_t frames = 0;
    std::vector<uint8_t> picture;
};

// Creates the file under a temporary name. Nothing is visible at path until
// webp_finish succeeds.
bool webp_open(WebpRecorder& rec, const std::string& path, const FrameShape& shape,
               uint64_t first_frame, std::string* error);
// Records the picture shown at this frame (frames must increase).
bool webp_add_frame(WebpRecorder& rec, uint64_t frame, const uint8_t* video,
                    const uint8_t (*dac)[3], std::string* error);
// The run's last shown frame ends the last frame's time. Assembles and
// writes the file, closes and renames; on failure nothing is left behind.
bool webp_finish(WebpRecorder& rec, uint64_t last_frame, std::string* error);
void webp_abandon(WebpRecorder& rec);
