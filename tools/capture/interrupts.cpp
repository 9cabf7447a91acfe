#include "tools/capture/interrupts.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "hosts/common/atomic_file.h"
#include "tools/capture/png_frames.h"
#include "tools/capture/progress.h"

namespace {

volatile pid_t encoder = -1;

extern "C" void interrupted(int sig) {
    progress_clear_after_signal();
    // Only a child not yet waited for is stopped: once it has been reaped its
    // number may belong to another process.
    pid_t pid = encoder;
    int status;
    if (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    atomic_remove_temporaries();
    png_frames_remove_after_signal();
    // Ends the tool by the same signal once the handler returns (it is
    // blocked until then).
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

void interrupts_install() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction action = {};
    action.sa_handler = interrupted;
    sigfillset(&action.sa_mask);
    const int ending[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,
                          SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,   SIGALRM, SIGTERM, SIGSTKFLT,
                          SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSYS};
    auto catch_unless_ignored = [&](int sig) {
        // A signal ignored when the tool started (nohup) stays ignored.
        struct sigaction before;
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(sig, &action, nullptr);
    };
    for (int sig : ending) catch_unless_ignored(sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) catch_unless_ignored(sig);
}

void interrupts_watch_encoder(pid_t pid) { encoder = pid; }
