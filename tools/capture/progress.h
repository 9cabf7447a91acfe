// Progress of a long run on standard error, only when that is a terminal:
// frames done and to do, frames per second and the time left. Nothing is
// shown for the first second, so short runs stay silent.
#pragma once

#include <cstdint>

struct Progress {
    bool enabled = false;
    uint64_t total = 0;  // 0: not known
    double start = 0;
    double last_shown = 0;
    bool shown = false;
};

void progress_start(Progress& progress, uint64_t total_frames);
void progress_frame(Progress& progress, uint64_t frame);
// Clears the progress line, if one was shown.
void progress_finish(Progress& progress);
