/*
 * Turns a run's frame numbers into one status line on the terminal, rewritten in place.
 * progress_start works out how many frames are to come, progress_frame counts them and derives the
 * rate and the time left, and the step and finish calls replace or clear the line. The flag
 * line_shown is shared with the clear done from a signal handler, which is given no Progress to
 * consult.
 */
#include "tools/capture/progress.h"

#include "machine/screen.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>

namespace {

volatile sig_atomic_t line_shown = 0;

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

void show(const char* text) {
    // Marked first: a signal that lands while the line is being written
    // still clears it.
    line_shown = 1;
    // The erase after the text removes the tail of a longer line shown before it.
    std::fprintf(stderr, "\r%s\033[K", text);
    std::fflush(stderr);
}

}  // namespace

double progress_real_time(double recorded_per_second, uint64_t every) {
    return recorded_per_second * double(every) * 1000.0 / double(vga_frames_per_kilosecond);
}

void progress_start(Progress& progress, uint64_t last_frame, bool recording, uint64_t from,
                    uint64_t every) {
    progress = Progress{};
    progress.recording = recording;
    if (!recording) from = every = 1;
    progress.enabled = isatty(STDERR_FILENO);
    progress.last_frame = last_frame;
    progress.from = from;
    progress.every = every;
    // The guard keeps the unsigned subtraction from wrapping and leaves 0 when last_frame is 0.
    // From 10, every 5, last 22 gives 12 / 5 + 1 = 3: frames 10, 15 and 20.
    if (last_frame >= from) progress.to_record = (last_frame - from) / every + 1;
    progress.start = now();
}

void progress_frame(Progress& progress, uint64_t frame) {
    if (!progress.enabled) return;
    const bool recorded = frame >= progress.from && (frame - progress.from) % progress.every == 0;
    if (!recorded && frame >= progress.from) return;
    double t = now();
    // Counted before the time checks below, so that frames that draw no line still enter the rate.
    if (recorded && ++progress.recorded == 1) progress.first_recorded_at = t;
    if (t - progress.start < 1.0 || t - progress.last_shown < 0.2) return;
    progress.last_shown = t;
    char text[160];
    if (!recorded) {
        std::snprintf(text, sizeof text, "frame %llu, recording from frame %llu", ull(frame),
                      ull(progress.from));
        show(text);
        return;
    }
    // The rate of recorded frames alone: the frames before --from, run
    // without recording, are much faster and say nothing of the time left.
    double elapsed = t - progress.first_recorded_at;
    if (progress.recorded < 2 || elapsed <= 0) return;
    // Intervals, not frames, are divided by the time: 11 frames over 2 s make 10 / 2 = 5 frames/s.
    double rate = double(progress.recorded - 1) / elapsed;
    double real_time = progress_real_time(rate, progress.every);
    const char* what = progress.recording ? "recorded" : "frame";
    if (progress.to_record > progress.recorded)
        std::snprintf(text, sizeof text, "%s %llu of %llu, %.0f frames/s, %.1fx real time, %.0f s left",
                      what, ull(progress.recorded), ull(progress.to_record), rate, real_time,
                      double(progress.to_record - progress.recorded) / rate + 0.5);
    else
        std::snprintf(text, sizeof text, "%s %llu, %.0f frames/s, %.1fx real time", what,
                      ull(progress.recorded), rate, real_time);
    show(text);
}

void progress_step(Progress& progress, const std::string& what) {
    if (progress.enabled) show(what.c_str());
}

void progress_finish(Progress&) {
    if (!line_shown) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    line_shown = 0;
}

void progress_clear_after_signal() {
    if (!line_shown) return;
    static const char clear[] = "\r\033[K";
    // Stdio is not async-signal-safe, so this goes straight to write, without the string's closing
    // NUL.
    ssize_t ignored = write(STDERR_FILENO, clear, sizeof clear - 1);
    (void)ignored;
    line_shown = 0;
}
