// What the recording tests share: a scratch folder for each test, the
// capture tool started in it (through the one launcher, tool_launch.h) with
// its standard error kept, and the programs the tests read recordings with.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"
#include "tool_launch.h"

namespace recording_test {

namespace fs = std::filesystem;

// A fresh folder under /tmp for each test, removed with all it holds.
class Scratch : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/ribbonmelt-recording-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }
    fs::path dir;
};

struct Tool {
    int code = -1;
    std::string err;
};

struct ToolEnv {
    std::optional<std::string> path;  // replaces PATH
    rlim_t file_size_limit = RLIM_INFINITY;
    int cpus = 0;  // run on the first cpus processors only, as taskset -c 0..cpus-1 would
};

#ifdef CAPTURE_TOOL  // the tests that run the tool rather than a recorder in-process
// Runs the capture tool in dir with its standard error captured (in a file
// beside dir, so that the folder holds only what the tool made).
inline Tool run_tool(const fs::path& dir, const std::vector<std::string>& args,
                     const ToolEnv& env = {}) {
    fs::path err_file = dir.parent_path() / (dir.filename().string() + ".stderr");
    ToolLaunch l;
    l.args = args;
    l.cwd = dir.string();
    l.stderr_path = err_file.string();
    l.path = env.path;
    l.cpus = env.cpus;
    l.file_size_limit = env.file_size_limit;
    l.ignore_file_size_signal = true;  // writes fail with EFBIG instead
    Tool t;
    t.code = run_tool_to_end(CAPTURE_TOOL, l).code;
    t.err = read_file(err_file.string());
    fs::remove(err_file);
    return t;
}
#endif

// The program's path on PATH, or "" when it is not installed.
inline std::string find_program(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string d;
    while (std::getline(dirs, d, ':')) {
        fs::path p = fs::path(d.empty() ? "." : d) / name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// Standard output of a shell command.
inline std::string command_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace recording_test
