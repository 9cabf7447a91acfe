// The pool of threads the recorders code on (installed as work_pool).
#pragma once

// The processors this process may run on (its affinity mask), at least 1.
int processors_available();

// Starts workers threads and installs them as work_pool; with 1, no
// threads are started and work is done in line. Either way the C library
// is set to keep the memory the coders free for the next frame.
void thread_pool_start(int workers);
// Waits for the workers to finish what was posted and ends them.
void thread_pool_stop();
