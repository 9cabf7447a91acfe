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

namespace fs = std::filesystem;

namespace {

int run_capture(const fs::path& dir, const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(CAPTURE_TOOL)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(CAPTURE_TOOL, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

std::string rgb_of(const fs::path& file) {
    return capture("ffmpeg -v error -i '" + file.string() + "' -f rawvideo -pix_fmt rgb24 -");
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

class LossyVideo : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed (apt-get install ffmpeg)";
        char name[] = "/tmp/ribbonmelt-lossy-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }
    fs::path dir;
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
            ASSERT_EQ(run_capture(dir, lossy), 0) << name;
            EXPECT_EQ(capture("ffprobe -v error -select_streams v:0 -show_entries "
                              "stream=width,height -of csv=p=0:s=x '" +
                              (dir / name).string() + "'"),
                      std::string(c.size) + "\n")
                << name;
        }
        if (c.least_db == 0) continue;
        std::vector<std::string> exact = args;
        exact.insert(exact.end(), {"--video", "exact.avi", "--scale", "4"});
        ASSERT_EQ(run_capture(dir, exact), 0);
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
