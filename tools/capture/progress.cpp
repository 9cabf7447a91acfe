#include "tools/capture/progress.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace {

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

void progress_start(Progress& progress, uint64_t total_frames) {
    progress = Progress{};
    progress.enabled = isatty(STDERR_FILENO);
    progress.total = total_frames;
    progress.start = now();
}

void progress_frame(Progress& progress, uint64_t frame) {
    if (!progress.enabled || frame % 16 != 0) return;
    double t = now();
    double elapsed = t - progress.start;
    if (elapsed < 1.0 || t - progress.last_shown < 0.2) return;
    progress.last_shown = t;
    progress.shown = true;
    double rate = double(frame) / elapsed;
    if (progress.total > frame)
        std::fprintf(stderr, "\rframe %llu of %llu, %.0f frames/s, %.0f s left\033[K",
                     static_cast<unsigned long long>(frame),
                     static_cast<unsigned long long>(progress.total), rate,
                     double(progress.total - frame) / rate + 0.5);
    else
        std::fprintf(stderr, "\rframe %llu, %.0f frames/s\033[K",
                     static_cast<unsigned long long>(frame), rate);
    std::fflush(stderr);
}

void progress_finish(Progress& progress) {
    if (progress.shown) std::fprintf(stderr, "\r\033[K");
    progress.shown = false;
}
