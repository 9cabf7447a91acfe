// The tool's own ZMBV video in AVI, made in-process from frames chosen to
// show faults: decoded back by ffmpeg to the very indices and palettes,
// across a palette change and across RIFF parts (made small here), and the
// same bytes through a FIFO as in a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "machine/screen.h"
#include "recording_support.h"
#include "tools/capture/avi_recorder.h"

namespace fs = std::filesystem;

namespace {

using namespace recording_test;

struct Frame {
    std::vector<uint8_t> video;  // 64,000 indices
    uint8_t dac[256][3];
};

// Frames that change everywhere, in one block, nowhere, and in colour.
std::vector<Frame> frames() {
    std::vector<Frame> out;
    uint32_t seed = 7;
    Frame f;
    f.video.assign(picture_bytes, 0);
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) f.dac[i][c] = uint8_t((i * (c + 1)) & 63);
    for (int n = 0; n < 160; ++n) {
        if (n % 40 < 10) {  // noise over the whole picture
            for (uint8_t& v : f.video) {
                seed = seed * 1103515245u + 12345u;
                v = uint8_t(seed >> 24);
            }
        } else if (n % 40 < 30) {  // one corner block, and the bottom right edge
            f.video[size_t(n % 16) * screen_width + n % 16] ^= 0x5a;
            f.video[picture_bytes - 1] = uint8_t(n);
        }  // else nothing changes
        if (n == 95)
            for (int c = 0; c < 3; ++c) f.dac[200][c] = uint8_t(63 - f.dac[200][c]);
        out.push_back(f);
    }
    return out;
}

bool record(const std::string& path, const std::vector<Frame>& frames, std::string* error) {
    AviRecorder rec;
    if (!avi_open(rec, path, FrameShape{}, 1, error)) return false;
    for (const Frame& f : frames)
        if (!avi_add_frame(rec, f.video.data(), f.dac, error)) return false;
    return avi_finish(rec, error);
}

class Avi : public Scratch {
protected:
    void SetUp() override {
        if (find_program("ffmpeg").empty())
            GTEST_SKIP() << "ffmpeg is not installed (apt-get install ffmpeg)";
        Scratch::SetUp();
        saved_part_bytes = avi_part_bytes;
    }
    void TearDown() override {
        avi_part_bytes = saved_part_bytes;
        Scratch::TearDown();
    }
    uint64_t saved_part_bytes = 0;
};

TEST_F(Avi, DecodesToEveryFrameAndPaletteAcrossParts) {
    const std::vector<Frame> shown = frames();
    for (uint64_t part : {uint64_t{1} << 30, uint64_t{300000}}) {
        SCOPED_TRACE("parts of " + std::to_string(part) + " bytes");
        avi_part_bytes = part;
        const std::string file = (dir / "out.avi").string();
        std::string error;
        ASSERT_TRUE(record(file, shown, &error)) << error;
        const std::string bytes = read_file(file);
        const bool parted = bytes.find("AVIX") != std::string::npos;
        EXPECT_EQ(parted, part < bytes.size()) << bytes.size() << " bytes";
        EXPECT_EQ(command_output("ffprobe -v error -count_frames -show_entries "
                          "stream=codec_name,pix_fmt,nb_read_frames,display_aspect_ratio -of "
                          "csv=p=0 '" + file + "'"),
                  "zmbv,4:3,pal8,160\n");
        // Each frame: the indices, then 256 palette entries b, g, r, a.
        std::string pal8 =
            command_output("ffmpeg -v error -i '" + file + "' -f rawvideo -pix_fmt pal8 -");
        const size_t frame_bytes = picture_bytes + 1024;
        ASSERT_EQ(pal8.size(), shown.size() * frame_bytes);
        for (size_t n = 0; n < shown.size(); ++n) {
            const uint8_t* got = reinterpret_cast<const uint8_t*>(pal8.data()) + n * frame_bytes;
            ASSERT_TRUE(std::equal(shown[n].video.begin(), shown[n].video.end(), got))
                << "frame " << n;
            for (int i = 0; i < 256; ++i)
                for (int c = 0; c < 3; ++c) {
                    int l = shown[n].dac[i][2 - c];
                    ASSERT_EQ(got[picture_bytes + 4 * i + c], (l << 2) | (l >> 4))
                        << "frame " << n << ", palette entry " << i;
                }
        }
        // Seeking lands on the frame asked for: the indexes are right.
        std::string seek = command_output("ffmpeg -v error -ss 2.0 -i '" + file +
                                   "' -frames:v 1 -f rawvideo -pix_fmt pal8 -");
        ASSERT_EQ(seek.size(), frame_bytes);
        const size_t at = 140;  // 2 s at 70.086 frames a second
        EXPECT_TRUE(std::equal(shown[at].video.begin(), shown[at].video.end(),
                               reinterpret_cast<const uint8_t*>(seek.data())));
        fs::remove(file);
    }
}

TEST_F(Avi, AFifoGetsTheBytesAFileGets) {
    const std::vector<Frame> shown = frames();
    std::string error;
    ASSERT_TRUE(record((dir / "file.avi").string(), shown, &error)) << error;
    const fs::path fifo = dir / "fifo.avi";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string piped;
    std::thread reader([&] {
        int fd = open(fifo.c_str(), O_RDONLY);
        char buf[65536];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) piped.append(buf, size_t(n));
        close(fd);
    });
    bool ok = record(fifo.string(), shown, &error);
    reader.join();
    ASSERT_TRUE(ok) << error;
    EXPECT_TRUE(piped == read_file((dir / "file.avi").string()));
}

}  // namespace
