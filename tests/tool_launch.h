// Starting one of the project's programs from a test: in a folder, with its
// standard output and error in files (or on descriptors the test made), every
// signal at its default disposition and none blocked whatever the test runner
// set, and the limits the test asks for. The one launcher of the tests that
// run the capture tool.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

struct ToolLaunch {
    std::vector<std::string> args;
    std::string cwd;                          // empty: the test's own
    std::string stdout_path, stderr_path;     // empty: the test's own streams
    int stdout_fd = -1, stderr_fd = -1;       // taken instead of the paths when set
    std::optional<std::string> path;          // replaces PATH
    rlim_t file_size_limit = RLIM_INFINITY;   // a full disk, as far as the writer can tell
    bool ignore_file_size_signal = false;     // start with SIGXFSZ ignored, as a shell may
    int cpus = 0;                             // the first cpus processors only, as taskset would
};

struct ToolExit {
    int code = -1;   // exit code, or -1 when a signal ended it
    int signal = 0;  // the signal that ended it
};

// Exit codes of a child that could not become the program: 120 no folder,
// 121 no output file, 122 no processors, 123 no program.
inline pid_t start_tool(const char* program, const ToolLaunch& l) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (!l.cwd.empty() && chdir(l.cwd.c_str()) != 0) _exit(120);
    auto redirect = [](int fd, const std::string& file, int target) {
        if (fd < 0 && file.empty()) return true;
        if (fd < 0) fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        return fd >= 0 && dup2(fd, target) >= 0;
    };
    if (!redirect(l.stdout_fd, l.stdout_path, 1) || !redirect(l.stderr_fd, l.stderr_path, 2)) _exit(121);
    for (int sig = 1; sig < NSIG; ++sig) std::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (l.ignore_file_size_signal) std::signal(SIGXFSZ, SIG_IGN);
    if (l.path) setenv("PATH", l.path->c_str(), 1);
    if (l.cpus > 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int i = 0; i < l.cpus; ++i) CPU_SET(i, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(122);
    }
    if (l.file_size_limit != RLIM_INFINITY) {
        rlimit limit{l.file_size_limit, l.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const auto& a : l.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(123);
}

inline ToolExit wait_tool(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    ToolExit e;
    if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
    return e;
}

inline ToolExit run_tool_to_end(const char* program, const ToolLaunch& l) { return wait_tool(start_tool(program, l)); }
