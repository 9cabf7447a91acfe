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

#include "recording_support.h"

namespace fs = std::filesystem;

namespace {

using namespace recording_test;

using Jobs = Scratch;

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
        if (f.needs_ffmpeg && find_program("ffmpeg").empty()) continue;
        std::string name;
        for (const std::string& a : f.output) name += a + " ";
        std::string first;
        for (const char* jobs : {"1", "2", "7", "16"}) {
            std::vector<std::string> args = {"--keys", "60:esc,125:esc", "--from", "7", "--jobs",
                                             jobs};
            args.insert(args.end(), f.output.begin(), f.output.end());
            Tool r = run_tool(dir, args);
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
    ToolEnv no_ffmpeg;
    no_ffmpeg.path = "/nonexistent";
    Tool r = run_tool(dir, {"--keys", "20:esc,30:esc", "--video", "out.avi"}, no_ffmpeg);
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
        Tool r = run_tool(dir, args);
        EXPECT_EQ(r.code, 2) << args[3] << " " << args.back() << ": " << r.err;
        EXPECT_NE(r.err.find("--jobs"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(fs::is_empty(dir)) << args.back();
    }
}

}  // namespace
