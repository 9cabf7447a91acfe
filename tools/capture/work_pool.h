// Where the recorders hand their coding work: to a pool of threads when one
// is installed (thread_pool.h), otherwise done at once by the caller. This
// header needs no threads, so a recorder built for a machine without them
// (the page's WebAssembly) codes every frame in line.
//
// A recorder posts work in the order its output needs it and waits for the
// tickets in that same order; what each piece of work computes depends on
// its inputs alone, so the output has the same bytes for any number of
// workers.
#pragma once

#include <cstdint>

using WorkFn = void (*)(void* arg);

struct WorkPool {
    int workers = 1;
    uint64_t (*post)(WorkFn fn, void* arg) = nullptr;  // returns a ticket
    void (*wait)(uint64_t ticket) = nullptr;           // until that work is done
};

// nullptr: no pool, work is done where it is posted.
inline const WorkPool* work_pool = nullptr;

inline int work_workers() { return work_pool ? work_pool->workers : 1; }

inline uint64_t work_post(WorkFn fn, void* arg) {
    if (!work_pool) {
        fn(arg);
        return 0;
    }
    return work_pool->post(fn, arg);
}

inline void work_wait(uint64_t ticket) {
    if (work_pool) work_pool->wait(ticket);
}

// How many pieces of work a recorder keeps posted and not yet written, each
// holding about bytes_each: eight for every worker, so that a worker the
// system sets aside for a while (a loaded machine gives it a few
// milliseconds later) holds up only its own piece while the others go on
// with the next ones, instead of the writer waiting on it with every other
// worker idle; fewer when that would hold more than budget bytes. One
// without a pool.
inline int work_window(uint64_t bytes_each, uint64_t budget) {
    const int workers = work_workers();
    if (workers <= 1) return 1;
    uint64_t window = 8 * uint64_t(workers);
    if (bytes_each > 0 && window * bytes_each > budget) window = budget / bytes_each;
    return window < 1 ? 1 : int(window);
}
