/*
 * Paces frames by absolute deadlines on the monotonic clock and can log each one presented. Pacer
 * carries the schedule from call to call: a wait moves it on by a frame and sleeps to the new
 * deadline, and the log line written afterwards quotes that same deadline.
 */
#include "hosts/sdl/pacing.h"

#include <time.h>

#include <cerrno>

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

int64_t thread_cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

void pacer_restart(Pacer& pacer) {
    pacer.base_ns = pacer.deadline_ns = monotonic_ns();
    pacer.frame = 0;
}

void pacer_wait(Pacer& pacer, const volatile std::sig_atomic_t* interrupt) {
    if (pacer.rate <= 0) {
        pacer.base_ns = pacer.deadline_ns = monotonic_ns();
        pacer.frame = 0;
        return;
    }
    // After rate frames exactly 1000 s of schedule have passed, so the base moves on by that and
    // no rounding error builds up.
    if (++pacer.frame == pacer.rate) {
        pacer.frame = 0;
        pacer.base_ns += pacing_kilosecond_ns;
    }
    pacer.deadline_ns = pacing_deadline(pacer.base_ns, pacer.frame, pacer.rate);
    timespec until;
    until.tv_sec = pacer.deadline_ns / 1'000'000'000;
    until.tv_nsec = pacer.deadline_ns % 1'000'000'000;
    // The deadline is absolute, so a sleep resumed after a signal still ends at the same moment.
    if (monotonic_ns() < pacer.deadline_ns)
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR)
            if (interrupt && *interrupt) return;
    // Checked after the sleep too: the process may have been stopped in it.
    const int64_t now = monotonic_ns();
    // At rate 50000 a period is 20 ms: 15 ms late keeps the schedule, 25 ms starts a new one.
    if (now > pacer.deadline_ns + pacing_kilosecond_ns / pacer.rate) {
        pacer.base_ns = pacer.deadline_ns = now;
        pacer.frame = 0;
    }
}

bool pacer_open_log(Pacer& pacer, const char* path) {
    pacer.log = std::fopen(path, "w");
    // Whole lines as they happen, so that the log can be read while it grows.
    if (pacer.log) std::setvbuf(pacer.log, nullptr, _IOLBF, 0);
    return pacer.log != nullptr;
}

void pacer_log_present(Pacer& pacer, int64_t own_cpu_ns) {
    if (pacer.log)
        std::fprintf(pacer.log, "%lld %lld %lld\n", static_cast<long long>(monotonic_ns()),
                     static_cast<long long>(pacer.deadline_ns),
                     static_cast<long long>(own_cpu_ns));
}

void pacer_close_log(Pacer& pacer) {
    if (pacer.log) std::fclose(pacer.log);
    pacer.log = nullptr;
}
