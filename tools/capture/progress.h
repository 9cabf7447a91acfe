// Progress of a long run on standard error, only when that is a terminal:
// the frames recorded and to record, recorded frames per second, how many
// times faster than the demo shows them that is (the real-time factor) and
// the time left; before the first recorded frame, how far the run has to go to
// reach it; then the finishing steps (an encoder's last seconds). Nothing
// is shown for the first second, so short runs stay silent.
#pragma once

#include <cstdint>
#include <string>

struct Progress {
    bool enabled = false;
    uint64_t last_frame = 0;  // of the run; 0: not known
    bool recording = false;
    uint64_t from = 1, every = 1;
    uint64_t to_record = 0;   // 0: not known
    uint64_t recorded = 0;
    double start = 0;
    double first_recorded_at = 0;
    double last_shown = 0;
};

// Frames from, from + every, ... up to last_frame are the ones recorded; a
// run that records nothing counts every frame.
void progress_start(Progress& progress, uint64_t last_frame, bool recording, uint64_t from,
                    uint64_t every);
// How many times faster than the demo shows them frames are recorded at
// this rate, each recorded frame standing for every frames of the demo.
double progress_real_time(double recorded_per_second, uint64_t every);
// Called for every frame shown.
void progress_frame(Progress& progress, uint64_t frame);
// Shows a finishing step ("finishing out.mp4") at once, until the next step
// or progress_finish.
void progress_step(Progress& progress, const std::string& what);
// Clears the progress line, if one was shown.
void progress_finish(Progress& progress);
// The same from a signal handler. Async-signal-safe.
void progress_clear_after_signal();
