#include "tools/capture/thread_pool.h"

#include <pthread.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sched.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "tools/capture/work_pool.h"

namespace {

struct Task {
    WorkFn fn;
    void* arg;
    uint64_t ticket;
};

std::mutex lock;
std::condition_variable has_work, work_done;
std::deque<Task> queue;
std::unordered_set<uint64_t> finished;  // done, not yet waited for
uint64_t next_ticket = 1;
bool stopping = false;
std::vector<std::thread> threads;
WorkPool pool;

void work() {
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> held(lock);
            has_work.wait(held, [] { return stopping || !queue.empty(); });
            if (queue.empty()) return;
            task = queue.front();
            queue.pop_front();
        }
        task.fn(task.arg);
        {
            std::lock_guard<std::mutex> held(lock);
            finished.insert(task.ticket);
        }
        work_done.notify_all();
    }
}

uint64_t post(WorkFn fn, void* arg) {
    uint64_t ticket;
    {
        std::lock_guard<std::mutex> held(lock);
        ticket = next_ticket++;
        queue.push_back(Task{fn, arg, ticket});
    }
    has_work.notify_one();
    return ticket;
}

void wait(uint64_t ticket) {
    std::unique_lock<std::mutex> held(lock);
    work_done.wait(held, [ticket] { return finished.count(ticket) != 0; });
    finished.erase(ticket);
}

}  // namespace

int processors_available() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? int(n) : 1;
}

void thread_pool_start(int workers) {
#ifdef __GLIBC__
    // libwebp takes about 40 bytes a pixel for each frame it codes and gives
    // them back after it. By default the C library returns such memory to
    // the system at once and faults it in again for the next frame, and the
    // page faults of several threads wait on one lock of the process: a
    // tenth of the WebP recorder's processor time went there. Memory freed
    // is kept instead, up to 64 MB at the top of each thread's heap, and
    // blocks of up to 32 MB come from the heap, not one by one from the
    // system.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
    if (workers <= 1 || !threads.empty()) return;
    stopping = false;
    // The workers start with every signal blocked, so that a signal that
    // ends the tool is handled on the main thread, the one that writes the
    // progress line and the outputs: never beside it.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    for (int i = 0; i < workers; ++i) threads.emplace_back(work);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pool.workers = workers;
    pool.post = post;
    pool.wait = wait;
    work_pool = &pool;
}

void thread_pool_stop() {
    if (threads.empty()) return;
    {
        std::lock_guard<std::mutex> held(lock);
        stopping = true;
    }
    has_work.notify_all();
    for (std::thread& t : threads) t.join();
    threads.clear();
    work_pool = nullptr;
    finished.clear();
}
