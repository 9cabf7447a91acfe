// Frame pacing: by default one frame per refresh of VGA mode 13h (70.086 Hz),
// each presented at an absolute deadline on the monotonic clock, so that
// intervals do not drift and a late frame does not push back the ones after
// it. Any other rate works the same way; rate 0 does not wait at all.
#pragma once

#include <cstdint>
#include <csignal>
#include <cstdio>

#include "machine/screen.h"

// Rates count frames per 1000 s: at the VGA's 70.086 Hz the schedule
// repeats exactly every 70,086 frames.
constexpr int64_t pacing_frames_per_kilosecond = vga_frames_per_kilosecond;
constexpr int64_t pacing_kilosecond_ns = 1'000'000'000'000;
// One frame at 70.086 Hz, rounded down to whole nanoseconds (14.268 ms).
constexpr int64_t pacing_period_ns = pacing_kilosecond_ns / pacing_frames_per_kilosecond;

struct Pacer {
    int64_t rate = pacing_frames_per_kilosecond;  // frames per 1000 s; 0: no waiting
    int64_t base_ns = 0;     // the deadline of frame 0 of the current schedule
    int64_t frame = 0;       // frames since base, 0 <= frame < rate
    int64_t deadline_ns = 0; // of the frame last waited for
    FILE* log = nullptr;     // frame times, when asked for
};

int64_t monotonic_ns();

// Starts a new schedule whose first frame is due now.
void pacer_restart(Pacer& pacer);

// Sleeps until the next frame is due (at rate 0, returns at once). A frame
// more than one period late
// (the machine was busy, the window was being dragged, the program was
// paused) starts a new schedule instead of being caught up with a burst.
// Returns early when *interrupt becomes nonzero (a signal).
void pacer_wait(Pacer& pacer, const volatile std::sig_atomic_t* interrupt);

// The deadline of frame n (n < rate, so the product stays below 10^18) of a
// schedule starting at base.
inline int64_t pacing_deadline(int64_t base_ns, int64_t frame,
                               int64_t rate = pacing_frames_per_kilosecond) {
    return base_ns + frame * pacing_kilosecond_ns / rate;
}

// CPU time of the calling thread.
int64_t thread_cpu_ns();

// Opens the frame log: one line per presented frame, "present deadline own",
// the first two in nanoseconds of the monotonic clock, the third the CPU time
// the host's thread has spent so far on everything but presenting (the
// program, the conversion, the pacing). Returns false when it cannot be
// opened.
bool pacer_open_log(Pacer& pacer, const char* path);
// Records that the frame is being presented now.
void pacer_log_present(Pacer& pacer, int64_t own_cpu_ns);
void pacer_close_log(Pacer& pacer);
