// The recordings coded on several processors: the same bytes for any
// number of them, and --jobs read like the tool's other numbers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"

namespace fs = std::filesystem;

namespace {

struct Ran {
    int code = -1;
    std::string err;
};

Ran run_capture(const fs::path& dir, const std::vector<std::string>& args,
                const char* path = nullptr) {
    const fs::path err = dir / "stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0 || !std::freopen(err.c_str(), "w", stderr)) _exit(127);
        if (path) setenv("PATH", path, 1);
        std::vector<char*> argv{const_cast<char*>(CAPTURE_TOOL)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(CAPTURE_TOOL, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Ran r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err)};
    fs::remove(err);
    return r;
}

bool have(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path p = fs::path(dirs.substr(start, end - start)) / program;
        if (access(p.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

class Jobs : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/ribbonmelt-jobs-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Both phases, more frames than any number of coders holds at once, and a
// stretch that starts inside the ribbon so the first image is not frame 1.
TEST_F(Jobs, EveryNumberOfProcessorsGivesTheSameBytes) {
    struct Format {
        std::vector<std::string> output;
        bool needs_ffmpeg;
    };
    const Format formats[] = {
        {{"--gif", "out.gif"}, false},
        {{"--gif", "out.gif", "--scale", "3", "--aspect"}, false},
        {{"--webp", "out.webp"}, false},
        {{"--video", "out.avi"}, true},
        {{"--video", "out.avi", "--scale", "2", "--every", "2"}, true},
    };
    for (const Format& f : formats) {
        if (f.needs_ffmpeg && !have("ffmpeg")) continue;
        std::string name;
        for (const std::string& a : f.output) name += a + " ";
        std::string first;
        for (const char* jobs : {"1", "2", "7", "16"}) {
            std::vector<std::string> args = {"--keys", "60:esc,125:esc", "--from", "7", "--jobs",
                                             jobs};
            args.insert(args.end(), f.output.begin(), f.output.end());
            Ran r = run_capture(dir, args);
            ASSERT_EQ(r.code, 0) << name << "--jobs " << jobs << ": " << r.err;
            std::string bytes = read_file((dir / f.output[1]).string());
            ASSERT_GT(bytes.size(), 1000u) << name;
            if (first.empty())
                first = bytes;
            else
                EXPECT_TRUE(bytes == first) << name << "differs with --jobs " << jobs;
            fs::remove(dir / f.output[1]);
        }
    }
}

// The tool codes ZMBV itself: an .avi needs no ffmpeg on the PATH.
TEST_F(Jobs, AviIsMadeWithoutFfmpeg) {
    Ran r = run_capture(dir, {"--keys", "20:esc,30:esc", "--video", "out.avi"}, "/nonexistent");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file((dir / "out.avi").string()).substr(0, 4), "RIFF");
}

TEST_F(Jobs, BadCountsRunNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"--gif", "a.gif", "--jobs", "0"},
        {"--gif", "a.gif", "--jobs", "1025"},
        {"--gif", "a.gif", "--jobs", "-2"},
        {"--gif", "a.gif", "--jobs", "two"},
        {"--jobs", "2"},  // nothing to code
    };
    for (std::vector<std::string> args : cases) {
        args.insert(args.begin(), {"--keys", "20:esc"});
        Ran r = run_capture(dir, args);
        EXPECT_EQ(r.code, 2) << args[3] << " " << args.back() << ": " << r.err;
        EXPECT_NE(r.err.find("--jobs"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(fs::is_empty(dir)) << args.back();
    }
}

}  // namespace
