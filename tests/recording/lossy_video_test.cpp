// Lossy video keeps the picture: by default it is enlarged to 1280 x 800,
// every screen pixel 4 x 4 on the 4:2:0 colour samples' grid, and it decodes
// close to the exact frames (the tool's ZMBV video of the same enlargement,
// itself checked against the run's frames elsewhere), the melt's late
// frames, where every pixel changes, included.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "recording_support.h"

namespace fs = std::filesystem;

namespace {

using namespace recording_test;

std::string rgb_of(const fs::path& file) {
    return command_output("ffmpeg -v error -i '" + file.string() + "' -f rawvideo -pix_fmt rgb24 -");
}

// Over all the frames' red, green and blue.
double psnr(const std::string& a, const std::string& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    return sum == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

class LossyVideo : public Scratch {
protected:
    void SetUp() override {
        if (find_program("ffmpeg").empty() || find_program("ffprobe").empty())
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed (apt-get install ffmpeg)";
        Scratch::SetUp();
    }
};

TEST_F(LossyVideo, IsEnlargedByDefaultAndKeepsThePicture) {
    const struct {
        const char* what;
        std::vector<std::string> run;
        std::vector<std::string> shape;  // given, or the default's
        const char* size;
        double least_db;  // where the shape is the default
    } cases[] = {
        {"ribbon", {"--frames", "40"}, {}, "1280x800", 50},
        {"late melt", {"--keys", "4205:esc,7300:esc", "--from", "7261"}, {}, "1280x800", 38},
        {"melt at --scale 3 --aspect", {"--keys", "200:esc,240:esc", "--from", "201"},
         {"--scale", "3", "--aspect"}, "960x720", 0},
        {"melt at --scale 1", {"--keys", "200:esc,240:esc", "--from", "201"}, {"--scale", "1"},
         "320x200", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.run;
        args.insert(args.end(), c.shape.begin(), c.shape.end());
        for (const char* name : {"out.mp4", "out.webm"}) {
            std::vector<std::string> lossy = args;
            lossy.insert(lossy.end(), {"--video", name});
            Tool t = run_tool(dir, lossy);
            ASSERT_EQ(t.code, 0) << name << ": " << t.err;
            EXPECT_EQ(command_output("ffprobe -v error -select_streams v:0 -show_entries "
                              "stream=width,height -of csv=p=0:s=x '" +
                              (dir / name).string() + "'"),
                      std::string(c.size) + "\n")
                << name;
        }
        if (c.least_db == 0) continue;
        std::vector<std::string> exact = args;
        exact.insert(exact.end(), {"--video", "exact.avi", "--scale", "4"});
        Tool t = run_tool(dir, exact);
        ASSERT_EQ(t.code, 0) << t.err;
        const std::string want = rgb_of(dir / "exact.avi");
        ASSERT_EQ(want.size(), size_t(40) * 1280 * 800 * 3);
        for (const char* name : {"out.mp4", "out.webm"}) {
            const std::string got = rgb_of(dir / name);
            ASSERT_EQ(got.size(), want.size()) << name;
            EXPECT_GE(psnr(got, want), c.least_db) << name;
        }
    }
}

}  // namespace
