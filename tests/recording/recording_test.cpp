// Recordings made by the capture tool, checked against the frames of the
// same run collected in-process: GIFs decoded back with giflib, videos
// through ffprobe and ffmpeg when they are installed.
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <webp/demux.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hosts/headless/headless.h"
#include "recording_support.h"
#include "tools/capture/gif_lzw.h"
#include "tools/capture/gif_recorder.h"
#include "tools/capture/webp_recorder.h"

namespace fs = std::filesystem;

namespace {

using namespace recording_test;

constexpr double demo_fps = 70.086;
constexpr int W = 320, H = 200;

using Picture = std::vector<uint8_t>;  // palette indices, row by row

int count_lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Frames of a run made in-process, each the 64,000 shown bytes.
struct ShownFrames {
    std::vector<Picture> frames;
    uint8_t dac[256][3];
};

ShownFrames collect(const fs::path& dir, const std::string& keys) {
    HeadlessRun run;
    std::string error;
    EXPECT_TRUE(parse_key_script(keys, &run.keys, &error)) << error;
    run.frame_limit = run.keys.back().frame;
    ShownFrames out;
    run.on_frame = [&](uint64_t frame) {
        EXPECT_EQ(frame, out.frames.size() + 1);
        out.frames.emplace_back(machine_video(), machine_video() + W * H);
    };
    fs::path here = fs::current_path();
    fs::current_path(dir);  // the program makes its tst.log here
    HeadlessResult result = run_headless(run);
    fs::current_path(here);
    std::memcpy(out.dac, result.dac, sizeof out.dac);
    return out;
}

// The picture enlarged: scale x scale, and with aspect each output row r
// shows the last screen row y whose first output row floor(6 scale y / 5)
// is not below r.
Picture enlarge(const Picture& p, int scale, bool aspect, int* width, int* height) {
    *width = W * scale;
    *height = aspect ? 240 * scale : H * scale;
    Picture out(size_t(*width) * *height);
    for (int r = 0; r < *height; ++r) {
        int y = 0;
        if (aspect) {
            while (y + 1 < H && 6 * scale * (y + 1) / 5 <= r) ++y;
        } else {
            y = r / scale;
        }
        for (int x = 0; x < *width; ++x) out[size_t(r) * *width + x] = p[y * W + x / scale];
    }
    return out;
}

using Rgb = std::vector<uint32_t>;  // 0xRRGGBB, row by row

// A picture in the DAC's colours, as 8-bit levels.
Rgb in_colours(const Picture& p, const uint8_t (*dac)[3]) {
    Rgb out(p.size());
    for (size_t i = 0; i < p.size(); ++i) {
        uint32_t v = 0;
        for (int k = 0; k < 3; ++k) {
            int l = dac[p[i]][k];
            v = v << 8 | uint32_t((l << 2) | (l >> 4));
        }
        out[i] = v;
    }
    return out;
}

struct DecodedGif {
    int width = 0, height = 0;
    int global_colours = 0;
    std::vector<Rgb> frames;  // composed, as a viewer shows them
    std::vector<int> delays;
    std::vector<int> widths;  // of each stored rectangle
    std::vector<int> local_tables;  // the size of each image's own table, 0 for none
};

DecodedGif decode_gif(const fs::path& file) {
    DecodedGif d;
    int err = 0;
    GifFileType* gif = DGifOpenFileName(file.c_str(), &err);
    if (!gif) {
        ADD_FAILURE() << "cannot open " << file << ": " << GifErrorString(err);
        return d;
    }
    if (DGifSlurp(gif) != GIF_OK) {
        ADD_FAILURE() << "cannot decode " << file << ": " << GifErrorString(gif->Error);
        DGifCloseFile(gif, &err);
        return d;
    }
    d.width = gif->SWidth;
    d.height = gif->SHeight;
    d.global_colours = gif->SColorMap ? gif->SColorMap->ColorCount : 0;
    Rgb canvas(size_t(d.width) * d.height, 0xff000000);  // nothing drawn yet
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        GraphicsControlBlock gcb{};
        EXPECT_EQ(DGifSavedExtensionToGCB(gif, i, &gcb), GIF_OK) << "image " << i;
        EXPECT_NE(gcb.DisposalMode, DISPOSE_BACKGROUND);
        EXPECT_NE(gcb.DisposalMode, DISPOSE_PREVIOUS);
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        const GifImageDesc& r = image.ImageDesc;
        EXPECT_LE(r.Left + r.Width, d.width);
        EXPECT_LE(r.Top + r.Height, d.height);
        for (int y = 0; y < r.Height; ++y)
            for (int x = 0; x < r.Width; ++x) {
                int v = image.RasterBits[y * r.Width + x];
                if (v == gcb.TransparentColor) continue;
                EXPECT_LT(v, map->ColorCount);
                const GifColorType& c = map->Colors[v];
                canvas[size_t(r.Top + y) * d.width + r.Left + x] =
                    uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
            }
        d.frames.push_back(canvas);
        d.delays.push_back(gcb.DelayTime);
        d.widths.push_back(r.Width);
        d.local_tables.push_back(image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap->ColorCount : 0);
    }
    DGifCloseFile(gif, &err);
    return d;
}

// ---------------------------------------------------------------------------
// GIF

struct GifCase {
    const char* keys;  // the run
    int from, every, scale;
    bool aspect;
};

void PrintTo(const GifCase& c, std::ostream* os) {
    *os << "keys " << c.keys << " from " << c.from << " every " << c.every << " scale " << c.scale
        << (c.aspect ? " aspect" : "");
}

// The tool's command line for the case, recording into file with option.
std::vector<std::string> recording_args(const GifCase& c, const char* option, const char* file) {
    std::vector<std::string> args = {"--keys", c.keys, option, file};
    if (c.from != 1) args.insert(args.end(), {"--from", std::to_string(c.from)});
    if (c.every != 1) args.insert(args.end(), {"--every", std::to_string(c.every)});
    if (c.scale != 1) args.insert(args.end(), {"--scale", std::to_string(c.scale)});
    if (c.aspect) args.push_back("--aspect");
    return args;
}

class GifRecording : public Scratch, public ::testing::WithParamInterface<GifCase> {};

TEST_P(GifRecording, DecodesToTheRunsFramesWithItsTiming) {
    const GifCase& c = GetParam();
    ShownFrames run = collect(dir, c.keys);
    const int last = int(run.frames.size());
    const std::vector<std::string> args = recording_args(c, "--gif", "out.gif");
    Tool t = run_tool(dir, args);
    ASSERT_EQ(t.code, 0) << t.err;
    if (c.every == 1) {
        // Delays of 1/100 s: one line saying what browsers make of them.
        EXPECT_EQ(count_lines(t.err), 1) << t.err;
        EXPECT_NE(t.err.find("4.6 times too slowly"), std::string::npos) << t.err;
        EXPECT_NE(t.err.find("--every 2, or --webp"), std::string::npos) << t.err;
    } else {
        EXPECT_EQ(t.err, "");
    }
    DecodedGif gif = decode_gif(dir / "out.gif");

    int width = 0, height = 0;
    enlarge(run.frames[0], c.scale, c.aspect, &width, &height);
    EXPECT_EQ(gif.width, width);
    EXPECT_EQ(gif.height, height);
    EXPECT_EQ(gif.global_colours, 256);

    std::vector<int> recorded;
    for (int f = c.from; f <= last; f += c.every) recorded.push_back(f);
    ASSERT_EQ(gif.frames.size(), recorded.size());
    for (size_t i = 0; i < recorded.size(); ++i) {
        int w, h;
        Rgb expected =
            in_colours(enlarge(run.frames[recorded[i] - 1], c.scale, c.aspect, &w, &h), run.dac);
        ASSERT_TRUE(gif.frames[i] == expected) << "image " << i << ", frame " << recorded[i];
    }

    // Each image lasts until the next recorded frame (the last one until the
    // end of the run); the carried rounding keeps every running total within
    // half a hundredth of a second of the demo's clock.
    long total = 0;
    for (size_t i = 0; i < recorded.size(); ++i) {
        total += gif.delays[i];
        int end = i + 1 < recorded.size() ? recorded[i + 1] : last + 1;
        double exact = (end - c.from) * 100.0 / demo_fps;
        EXPECT_LE(std::fabs(total - exact), 0.5 + 1e-9) << "after image " << i;
    }
    EXPECT_LE(std::fabs(total - (last - c.from + 1) * 100.0 / demo_fps), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, GifRecording,
    ::testing::Values(GifCase{"30:esc,60:esc", 1, 1, 1, false},   // both phases, every frame
                      GifCase{"30:esc,70:esc", 25, 3, 1, false},  // last image one frame long
                      GifCase{"20:esc,40:esc", 1, 2, 3, false},
                      GifCase{"20:esc,40:esc", 1, 1, 1, true},  // 320 x 240: rows 4, 9, ... twice
                      GifCase{"10:esc,16:esc", 3, 1, 5, true},  // exact 5 x 6 pixels
                      GifCase{"5:space,6:a,9:esc,12:esc", 1, 1, 2, true}),  // a pause shows no frame
    [](const auto& info) {
        const GifCase& c = info.param;
        return "from" + std::to_string(c.from) + "_every" + std::to_string(c.every) + "_scale" +
               std::to_string(c.scale) + (c.aspect ? "_aspect" : "") + "_" +
               std::to_string(info.index);
    });

TEST(GifTiming, OnlyEveryFrameHasDelaysBrowsersSlowDown) {
    EXPECT_EQ(gif_shortest_delay(1), 1);
    EXPECT_EQ(gif_shortest_delay(2), 2);
    EXPECT_EQ(gif_shortest_delay(3), 4);
    EXPECT_NEAR(gif_browser_slowdown(1), 4.6, 0.05);
    EXPECT_EQ(gif_browser_slowdown(2), 1.0);
}

TEST(GifTiming, DelaysCarryTheRoundingError) {
    // 70.086 frames per second is 1.4268 hundredths a frame: delays of 1 and
    // 2 whose running sum is the rounded clock.
    EXPECT_EQ(demo_centiseconds(0), 0u);
    EXPECT_EQ(demo_centiseconds(1), 1u);
    EXPECT_EQ(demo_centiseconds(2), 3u);
    EXPECT_EQ(demo_centiseconds(3), 4u);
    EXPECT_EQ(demo_centiseconds(70086), 100000u);
    EXPECT_EQ(demo_centiseconds(4205), 6000u);  // the first minute
    EXPECT_EQ(demo_centiseconds(uint64_t{1} << 31), 3064069355u);
}

// Frames that change nothing, or change pixels of every colour, in
// recordings made straight through the recorder.
// Also with colours of the same level (the DAC here has each grey four
// times), a big change in few colours (a local table pays), and written to
// a pipe, where the colour table cannot be filled in at the end.
TEST_F(Scratch, GifKeepsOneImagePerFrameWhateverChanged) {
    Picture a(65536, 128), b = a, c = a, d;
    for (int x = 0; x < 256; ++x) b[150 * W + 10 + x] = uint8_t(x);  // every colour changes
    c = b;
    c[5 * W + 7] = 3;  // one pixel
    d = c;
    for (int y = 20; y < 140; ++y)
        for (int x = 30; x < 300; ++x) d[y * W + x] = uint8_t(244 + (x * 7 + y * 3) % 5 % 2 * 4);
    uint8_t dac[256][3];
    for (int i = 0; i < 256; ++i) dac[i][0] = dac[i][1] = dac[i][2] = uint8_t(i / 4);
    const Picture* sequence[] = {&a, &a, &b, &b, &c, &d};
    const int count = 6;
    for (bool through_pipe : {false, true}) {
        SCOPED_TRACE(through_pipe ? "to a pipe" : "to a file");
        GifRecorder rec;
        std::string error;
        fs::path file = dir / "direct.gif";
        ASSERT_TRUE(gif_open(rec, file, FrameShape{}, 1, &error)) << error;
        std::string piped;
        std::thread reader;
        if (through_pipe) {
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            // The recorder writes through rec.out, which for a file is the
            // file's own stream: both must name the pipe from here on.
            std::fclose(rec.file.stream);
            rec.file.stream = rec.out = fdopen(fds[1], "wb");
            reader = std::thread([&piped, fd = fds[0]] {
                char buf[4096];
                for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) piped.append(buf, size_t(n));
                close(fd);
            });
        }
        for (int f = 0; f < count; ++f)
            ASSERT_TRUE(gif_add_frame(rec, f + 1, sequence[f]->data(), dac, &error)) << error;
        ASSERT_TRUE(gif_finish(rec, count, &error)) << error;
        if (through_pipe) {
            reader.join();
            std::ofstream(file, std::ios::binary) << piped;
        }
        DecodedGif gif = decode_gif(file);
        ASSERT_EQ(gif.frames.size(), size_t(count));
        for (int f = 0; f < count; ++f)
            EXPECT_TRUE(gif.frames[f] ==
                        in_colours(Picture(sequence[f]->begin(), sequence[f]->begin() + W * H), dac))
                << "frame " << f + 1;
        EXPECT_EQ(gif.widths, (std::vector<int>{320, 1, 256, 1, 1, 270}));
        // Two colours: codes of 2 bits rather than 6. Where the table must be
        // written first and cannot be arranged as colours appear, a first
        // picture in one colour is also better off with a table of its own.
        EXPECT_EQ(gif.local_tables, (std::vector<int>{through_pipe ? 4 : 0, 0, 0, 0, 0, 4}));
        fs::remove(file);
    }
}

// The GIFs of the stretches the size bench measures are no larger than
// gifsicle -O3 made of the same frames (the figures it recorded).
TEST_F(Scratch, GifIsNoLargerThanGifsicleMadeIt) {
    std::map<std::string, uint64_t> figures;
    std::ifstream in(GIFSICLE_SIZES);
    ASSERT_TRUE(in) << GIFSICLE_SIZES;
    for (std::string line; std::getline(in, line);) {
        std::stringstream fields(line);
        std::string name;
        uint64_t bytes = 0;
        if (line.empty() || line[0] == '#' || !(fields >> name >> bytes)) continue;
        figures[name] = bytes;
    }
    // The same stretches as bench/recording/gif_size.py.
    const std::pair<const char*, std::vector<std::string>> stretches[] = {
        {"ribbon-minute", {"--frames", "4205"}},
        {"melt-start", {"--keys", "4205:esc,4505:esc", "--from", "4206"}},
        {"enlarged", {"--keys", "40:esc,60:esc", "--scale", "8", "--aspect"}},
    };
    for (const auto& [name, args] : stretches) {
        ASSERT_EQ(figures.count(name), 1u) << name;
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--every", "1", "--gif", "out.gif"});
        Tool t = run_tool(dir, all);
        ASSERT_EQ(t.code, 0) << t.err;
        EXPECT_LE(fs::file_size(dir / "out.gif"), figures[name]) << name;
    }
}

// The LZW coder alone, on every code size and past a full table of 4096
// codes (kept, and cleared when it no longer serves):
// each pixel decodes (with giflib) to one of the two values it was allowed.
TEST(GifLzw, DecodesToAnAllowedValueOfEveryPixel) {
    struct Case {
        int code_size;
        size_t pixels;
        int run;  // longest run of one value
        int then_run = 0;  // in the second half, if not 0: a full table no longer serves
    };
    const Case cases[] = {{2, 1, 1},     {2, 5000, 3},   {3, 20000, 1}, {4, 70000, 40},
                          {5, 9, 2},     {6, 100000, 1}, {7, 64000, 8}, {8, 64000, 1},
                          {8, 300000, 300}, {8, 200000, 300, 1}, {3, 100000, 200, 1}};
    uint32_t seed = 12345;
    auto random = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> first(c.pixels), second(c.pixels);
        const unsigned values = 1u << c.code_size;
        for (size_t i = 0; i < c.pixels;) {
            uint8_t v = uint8_t(random() % values);
            bool free = random() % 3 == 0;  // a pixel that may also be written as 0
            int run = c.then_run != 0 && i >= c.pixels / 2 ? c.then_run : c.run;
            for (size_t n = 1 + random() % run; n > 0 && i < c.pixels; --n, ++i) {
                first[i] = free ? 0 : v;
                second[i] = v;
            }
        }
        // Rows of up to 1000 pixels, in a GIF with a table of 2^code_size.
        const size_t width = std::min<size_t>(c.pixels, 1000), rows = c.pixels / width;
        ASSERT_EQ(width * rows, c.pixels);
        std::vector<uint8_t> file = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0,
                                     uint8_t(0x80 | (c.code_size - 1)), 0, 0};
        file.resize(file.size() + 3 * values);
        const uint8_t image[] = {0x2c, 0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8),
                                 uint8_t(rows), uint8_t(rows >> 8), 0};
        file.insert(file.end(), image, image + sizeof image);
        for (int k : {6, 8}) file[size_t(k)] = image[k - 1], file[size_t(k) + 1] = image[k];
        ASSERT_TRUE(gif_lzw_encode(first.data(), second.data(), c.pixels, c.code_size, SIZE_MAX,
                                   &file));
        file.push_back(0x3b);

        struct Reader {
            const std::vector<uint8_t>* data;
            size_t at = 0;
        } reader{&file};
        auto read = [](GifFileType* g, GifByteType* buf, int n) {
            auto* r = static_cast<Reader*>(g->UserData);
            int k = int(std::min<size_t>(size_t(n), r->data->size() - r->at));
            std::memcpy(buf, r->data->data() + r->at, size_t(k));
            r->at += size_t(k);
            return k;
        };
        int err = 0;
        GifFileType* gif = DGifOpen(&reader, read, &err);
        ASSERT_NE(gif, nullptr);
        ASSERT_EQ(DGifSlurp(gif), GIF_OK) << "code size " << c.code_size << ", " << c.pixels
                                          << " pixels: " << GifErrorString(gif->Error);
        ASSERT_EQ(gif->ImageCount, 1);
        const GifByteType* got = gif->SavedImages[0].RasterBits;
        for (size_t i = 0; i < c.pixels; ++i)
            ASSERT_TRUE(got[i] == first[i] || got[i] == second[i])
                << "code size " << c.code_size << ", pixel " << i << " of " << c.pixels;
        DGifCloseFile(gif, &err);

        // A limit below what the data needs gives up; one that is exactly
        // enough gives the same bytes as none (the recorder keeps a way of
        // storing an image that costs what the best one so far did).
        std::vector<uint8_t> out;
        if (c.pixels > 100) {
            EXPECT_FALSE(gif_lzw_encode(first.data(), second.data(), c.pixels, c.code_size, 50,
                                        &out));
        }
        std::vector<uint8_t> unlimited, exact, short_by_one;
        ASSERT_TRUE(gif_lzw_encode(first.data(), second.data(), c.pixels, c.code_size, SIZE_MAX,
                                   &unlimited));
        EXPECT_TRUE(gif_lzw_encode(first.data(), second.data(), c.pixels, c.code_size,
                                   unlimited.size(), &exact));
        EXPECT_TRUE(exact == unlimited) << "code size " << c.code_size << ", " << c.pixels;
        EXPECT_FALSE(gif_lzw_encode(first.data(), second.data(), c.pixels, c.code_size,
                                    unlimited.size() - 1, &short_by_one))
            << "code size " << c.code_size << ", " << c.pixels;
    }
}

// ---------------------------------------------------------------------------
// WebP

struct DecodedWebp {
    int width = 0, height = 0;
    std::vector<Rgb> frames;   // the canvas as shown
    std::vector<int> ends;     // the time each frame ends, in ms
    bool opaque = true;
};

DecodedWebp decode_webp(const fs::path& file) {
    DecodedWebp d;
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &options);
    if (!dec) {
        ADD_FAILURE() << "cannot decode " << file;
        return d;
    }
    WebPAnimInfo info;
    WebPAnimDecoderGetInfo(dec, &info);
    d.width = int(info.canvas_width);
    d.height = int(info.canvas_height);
    EXPECT_EQ(info.loop_count, 0u);
    while (WebPAnimDecoderHasMoreFrames(dec)) {
        uint8_t* rgba = nullptr;
        int end = 0;
        if (!WebPAnimDecoderGetNext(dec, &rgba, &end)) {
            ADD_FAILURE() << "frame " << d.frames.size() << " of " << file << " does not decode";
            break;
        }
        Rgb frame(size_t(d.width) * d.height);
        for (size_t i = 0; i < frame.size(); ++i) {
            const uint8_t* p = rgba + 4 * i;
            frame[i] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            if (p[3] != 255) d.opaque = false;
        }
        d.frames.push_back(std::move(frame));
        d.ends.push_back(end);
    }
    WebPAnimDecoderDelete(dec);
    return d;
}

class WebpRecording : public Scratch, public ::testing::WithParamInterface<GifCase> {};

// Every recorded frame is shown, exactly, from the rounded millisecond it is
// due (the encoder may merge frames that are alike into one longer one).
TEST_P(WebpRecording, DecodesToTheRunsFramesWithItsTiming) {
    const GifCase& c = GetParam();
    ShownFrames run = collect(dir, c.keys);
    const int last = int(run.frames.size());
    const std::vector<std::string> args = recording_args(c, "--webp", "out.webp");
    Tool t = run_tool(dir, args);
    ASSERT_EQ(t.code, 0) << t.err;
    EXPECT_EQ(t.err, "");
    DecodedWebp webp = decode_webp(dir / "out.webp");
    int width = 0, height = 0;
    enlarge(run.frames[0], c.scale, c.aspect, &width, &height);
    EXPECT_EQ(webp.width, width);
    EXPECT_EQ(webp.height, height);
    EXPECT_TRUE(webp.opaque);
    ASSERT_FALSE(webp.frames.empty());

    size_t shown = 0;  // the decoded frame on screen
    for (int f = c.from; f <= last; f += c.every) {
        int due = int(std::lround((f - c.from) * 1000.0 / demo_fps));
        while (shown < webp.frames.size() && webp.ends[shown] <= due) ++shown;
        ASSERT_LT(shown, webp.frames.size()) << "frame " << f << " is not shown";
        int start = shown == 0 ? 0 : webp.ends[shown - 1];
        if (start != due) {  // merged into the one before: it must look the same
            EXPECT_LT(start, due) << "frame " << f;
            EXPECT_TRUE(run.frames[f - 1] == run.frames[f - 1 - c.every]) << "frame " << f;
        }
        int w, h;
        ASSERT_TRUE(webp.frames[shown] ==
                    in_colours(enlarge(run.frames[f - 1], c.scale, c.aspect, &w, &h), run.dac))
            << "frame " << f;
    }
    EXPECT_EQ(webp.ends.back(), std::lround((last + 1 - c.from) * 1000.0 / demo_fps));
    // At every frame, 14 and 15 ms.
    for (size_t i = 0; c.every == 1 && i + 1 < webp.ends.size(); ++i) {
        int d = webp.ends[i] - (i == 0 ? 0 : webp.ends[i - 1]);
        EXPECT_TRUE(d == 14 || d == 15) << "frame " << i << " lasts " << d << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WebpRecording,
    ::testing::Values(GifCase{"30:esc,60:esc", 1, 1, 1, false},
                      GifCase{"30:esc,70:esc", 25, 3, 2, true},
                      GifCase{"5:space,6:a,9:esc,12:esc", 1, 1, 1, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(WebpTiming, MillisecondsCarryTheRoundingError) {
    EXPECT_EQ(demo_milliseconds(1), 14u);
    EXPECT_EQ(demo_milliseconds(2), 29u);
    EXPECT_EQ(demo_milliseconds(4205), 59998u);
    EXPECT_EQ(demo_milliseconds(70086), 1000000u);
}

// ---------------------------------------------------------------------------
// Video

double ratio(const std::string& r) {  // "4:3" or "35043/500"
    size_t sep = r.find_first_of(":/");
    if (sep == std::string::npos) return std::atof(r.c_str());
    double den = std::atof(r.c_str() + sep + 1);
    return den == 0 ? 0 : std::atof(r.c_str()) / den;
}

struct VideoCase {
    const char* name;
    bool lossless;
    const char* codec;
    int every = 1;
};

void PrintTo(const VideoCase& c, std::ostream* os) {
    *os << c.name << (c.lossless ? " lossless" : "") << " every " << c.every;
}

class VideoRecording : public Scratch, public ::testing::WithParamInterface<VideoCase> {
protected:
    void SetUp() override {
        if (find_program("ffmpeg").empty() || find_program("ffprobe").empty())
            GTEST_SKIP() << "ffmpeg and ffprobe are not installed (apt-get install ffmpeg)";
        Scratch::SetUp();
    }
};

TEST_P(VideoRecording, HasEveryFrameAt70FpsShownAt4To3) {
    const VideoCase& c = GetParam();
    const char* keys = "20:esc,40:esc";
    std::vector<std::string> args = {"--keys", keys, "--video", c.name};
    if (c.lossless) args.push_back("--lossless");
    if (c.every != 1) args.insert(args.end(), {"--every", std::to_string(c.every)});
    Tool t = run_tool(dir, args);
    ASSERT_EQ(t.code, 0) << t.err;
    EXPECT_EQ(t.err, "");
    std::string file = (dir / c.name).string();
    std::string probe = command_output(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=codec_name,width,height,display_aspect_ratio,avg_frame_rate,nb_read_frames,"
        "color_space,color_primaries,color_transfer,color_range "
        "-of default=noprint_wrappers=1 '" + file + "'");
    std::map<std::string, std::string> field;
    std::stringstream lines(probe);
    std::string line;
    while (std::getline(lines, line))
        if (size_t eq = line.find('='); eq != std::string::npos)
            field[line.substr(0, eq)] = line.substr(eq + 1);
    EXPECT_EQ(field["codec_name"], c.codec) << probe;
    EXPECT_EQ(field["nb_read_frames"], std::to_string(40 / c.every)) << probe;
    // Lossy videos are enlarged to 1280 x 800 unless --scale says otherwise.
    EXPECT_EQ(field["width"], c.lossless ? "320" : "1280");
    EXPECT_EQ(field["height"], c.lossless ? "200" : "800");
    // WebM stores the display size in whole pixels: 267 x 200 for 320 x 200.
    EXPECT_NEAR(ratio(field["display_aspect_ratio"]), 4.0 / 3.0, 0.005) << probe;
    EXPECT_NEAR(ratio(field["avg_frame_rate"]), demo_fps / c.every, 0.01) << probe;
    if (!c.lossless) {
        // Converted to 4:2:0 with the BT.709 matrix, and tagged so.
        for (const char* tag : {"color_space", "color_primaries", "color_transfer"})
            EXPECT_EQ(field[tag], "bt709") << tag << "\n" << probe;
        EXPECT_EQ(field["color_range"], "tv") << probe;
    }

    if (!c.lossless) return;
    ShownFrames run = collect(dir, keys);
    std::string rgb = command_output("ffmpeg -v error -i '" + file + "' -f rawvideo -pix_fmt rgb24 -");
    const size_t count = run.frames.size() / c.every;
    ASSERT_EQ(rgb.size(), count * W * H * 3);
    for (size_t f = 0; f < count; ++f)
        for (int i = 0; i < W * H; ++i)
            for (int k = 0; k < 3; ++k) {
                int l = run.dac[run.frames[f * c.every][i]][k];
                ASSERT_EQ(uint8_t(rgb[(f * W * H + i) * 3 + k]), (l << 2) | (l >> 4))
                    << "frame " << f + 1 << ", pixel " << i;
            }
}

INSTANTIATE_TEST_SUITE_P(Containers, VideoRecording,
                         ::testing::Values(VideoCase{"out.mp4", false, "h264"},
                                           VideoCase{"out.webm", false, "vp9"},
                                           VideoCase{"out.mkv", false, "h264"},
                                           VideoCase{"lossless.mp4", true, "h264"},
                                           VideoCase{"lossless.webm", true, "vp9"},
                                           VideoCase{"lossless.mkv", true, "ffv1"},
                                           VideoCase{"every2.mkv", true, "ffv1", 2}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             n[n.find('.')] = '_';
                             return n;
                         });

// ZMBV in .avi takes the 8-bit pixels and the DAC: decoded by ffmpeg to
// indices it gives the very bytes of video memory, and in colours the DAC's.
class ZmbvRecording : public Scratch, public ::testing::WithParamInterface<GifCase> {
protected:
    void SetUp() override {
        if (find_program("ffmpeg").empty())
            GTEST_SKIP() << "ffmpeg is not installed (apt-get install ffmpeg)";
        Scratch::SetUp();
    }
};

TEST_P(ZmbvRecording, DecodesToTheDumpedIndicesAndColours) {
    const GifCase& c = GetParam();
    ShownFrames run = collect(dir, c.keys);
    const int last = int(run.frames.size());
    const std::vector<std::string> args = recording_args(c, "--video", "out.avi");
    Tool t = run_tool(dir, args);
    ASSERT_EQ(t.code, 0) << t.err;
    EXPECT_EQ(t.err, "");
    std::string file = (dir / "out.avi").string();
    EXPECT_EQ(command_output("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,pix_fmt "
                      "-of csv=p=0 '" + file + "'"),
              "zmbv,pal8\n");
    // Each decoded frame: the pixels, then 256 palette entries of 4 bytes
    // (b, g, r, a).
    std::string pal8 = command_output("ffmpeg -v error -i '" + file +
                               "' -vsync passthrough -f rawvideo -pix_fmt pal8 -");
    std::string rgb = command_output("ffmpeg -v error -i '" + file +
                              "' -vsync passthrough -f rawvideo -pix_fmt rgb24 -");
    std::vector<int> recorded;
    for (int f = c.from; f <= last; f += c.every) recorded.push_back(f);
    int w = 0, h = 0;
    enlarge(run.frames[0], c.scale, c.aspect, &w, &h);
    const size_t pixels = size_t(w) * h, frame_bytes = pixels + 1024;
    ASSERT_EQ(pal8.size(), recorded.size() * frame_bytes);
    ASSERT_EQ(rgb.size(), recorded.size() * pixels * 3);
    for (size_t i = 0; i < recorded.size(); ++i) {
        Picture expected = enlarge(run.frames[recorded[i] - 1], c.scale, c.aspect, &w, &h);
        const char* frame = pal8.data() + i * frame_bytes;
        ASSERT_TRUE(std::memcmp(frame, expected.data(), pixels) == 0) << "frame " << recorded[i];
        for (int k = 0; k < 256; ++k)
            for (int ch = 0; ch < 3; ++ch) {
                int l = run.dac[k][2 - ch];
                ASSERT_EQ(uint8_t(frame[pixels + 4 * k + ch]), (l << 2) | (l >> 4))
                    << "palette entry " << k << " of frame " << recorded[i];
            }
        Rgb colours = in_colours(expected, run.dac);
        for (size_t p = 0; p < pixels; ++p) {
            const uint8_t* v = reinterpret_cast<const uint8_t*>(rgb.data()) + (i * pixels + p) * 3;
            ASSERT_EQ(uint32_t(v[0]) << 16 | uint32_t(v[1]) << 8 | v[2], colours[p])
                << "frame " << recorded[i] << ", pixel " << p;
        }
    }
    std::string rate = command_output("ffprobe -v error -select_streams v:0 -show_entries "
                               "stream=avg_frame_rate -of csv=p=0 '" + file + "'");
    EXPECT_NEAR(ratio(rate), demo_fps / c.every, 0.01) << rate;
}

INSTANTIATE_TEST_SUITE_P(Runs, ZmbvRecording,
                         ::testing::Values(GifCase{"30:esc,60:esc", 1, 1, 1, false},
                                           GifCase{"20:esc,45:esc", 5, 2, 2, true}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The same script gives the same bytes in every format, run after run and
// whatever number of processors the tool and ffmpeg may use: one case per
// output, so that the formats run side by side.
struct SameBytesCase {
    const char* name;
    std::vector<std::string> output;  // the option and the file it writes
    bool needs_ffmpeg;
};

void PrintTo(const SameBytesCase& c, std::ostream* os) { *os << c.name; }

class SameBytes : public Scratch, public ::testing::WithParamInterface<SameBytesCase> {};

TEST_P(SameBytes, OnOneAndTwoProcessors) {
    const SameBytesCase& c = GetParam();
    if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "needs two processors";
    if (c.needs_ffmpeg && find_program("ffmpeg").empty()) GTEST_SKIP() << "needs ffmpeg";
    std::vector<std::string> args = {"--keys", "60:esc,90:esc", "--scale", "2", "--every", "2"};
    args.insert(args.end(), c.output.begin(), c.output.end());
    const std::string& file = c.output[1];
    std::string first;
    for (int cpus : {0, 0, 1, 2}) {  // as it comes, twice; then taskset -c 0 and -c 0,1
        Tool t = run_tool(dir, args, ToolEnv{std::nullopt, RLIM_INFINITY, cpus});
        ASSERT_EQ(t.code, 0) << file << ": " << t.err;
        std::string bytes = read_file((dir / file).string());
        ASSERT_FALSE(bytes.empty()) << file;
        if (first.empty())
            first = bytes;
        else
            EXPECT_TRUE(bytes == first) << file << " differs on " << cpus << " processors";
        fs::remove(dir / file);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SameBytes,
                         ::testing::Values(SameBytesCase{"gif", {"--gif", "out.gif"}, false},
                                           SameBytesCase{"webp", {"--webp", "out.webp"}, false},
                                           SameBytesCase{"mp4", {"--video", "out.mp4"}, true},
                                           SameBytesCase{"webm", {"--video", "out.webm"}, true},
                                           SameBytesCase{"mkv", {"--video", "out.mkv"}, true},
                                           SameBytesCase{"avi", {"--video", "out.avi"}, true},
                                           SameBytesCase{"lossless_mp4", {"--video", "lossless.mp4", "--lossless"}, true},
                                           SameBytesCase{"lossless_webm", {"--video", "lossless.webm", "--lossless"}, true},
                                           SameBytesCase{"lossless_mkv", {"--video", "lossless.mkv", "--lossless"}, true}),
                         [](const ::testing::TestParamInfo<SameBytesCase>& i) { return std::string(i.param.name); });

// The recorders that fill in their file's start at the end make a file
// written in place in an anonymous one and copy it there: a FIFO gets the
// bytes a file gets.
TEST_F(Scratch, AFifoGetsTheBytesAFileGets) {
    for (const char* option : {"--gif", "--webp", "--video"}) {
        const std::string kind = option == std::string("--video") ? "avi" : option + 2;
        const std::vector<std::string> run = {"--keys", "30:esc,50:esc", "--from", "20"};
        std::vector<std::string> args = run;
        args.insert(args.end(), {option, "file." + kind});
        Tool t = run_tool(dir, args);
        ASSERT_EQ(t.code, 0) << kind << ": " << t.err;
        const fs::path fifo = dir / ("fifo." + kind);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::string piped;
        std::thread reader([&] { piped = read_file(fifo.string()); });
        args = run;
        args.insert(args.end(), {option, fifo.filename().string()});
        t = run_tool(dir, args);
        // Should the tool not have opened the FIFO, the reader waits for a writer.
        int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0) close(unblock);
        reader.join();
        EXPECT_EQ(t.code, 0) << kind << ": " << t.err;
        const std::string file = read_file((dir / ("file." + kind)).string());
        EXPECT_GT(file.size(), 1000u) << kind;
        EXPECT_TRUE(piped == file) << kind << ": " << piped.size() << " bytes through the FIFO, "
                                   << file.size() << " in the file";
    }
}

// A second GIF decoder, ffmpeg's, shows the same pictures as the ZMBV
// video of the same run, on pictures large enough for the LZW table to
// fill up, be kept and be cleared.
TEST_F(Scratch, FfmpegDecodesTheGifAsTheVideoShowsIt) {
    if (find_program("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
    Tool t = run_tool(dir, {"--keys", "10:esc,16:esc", "--scale", "8", "--aspect", "--every", "2",
                            "--gif", "out.gif", "--video", "out.avi"});
    ASSERT_EQ(t.code, 0) << t.err;
    auto decode = [&](const char* name) {
        return command_output("ffmpeg -v error -vsync passthrough -i '" + (dir / name).string() +
                       "' -f rawvideo -pix_fmt rgb24 -");
    };
    std::string gif = decode("out.gif"), video = decode("out.avi");
    EXPECT_EQ(video.size(), size_t(8) * 2560 * 1920 * 3);
    EXPECT_TRUE(gif == video);
}

TEST_F(Scratch, VideoWithoutFfmpegSaysHowToInstallIt) {
    fs::create_directory(dir / "empty-bin");
    fs::create_directory(dir / "run");
    Tool t = run_tool(dir / "run", {"--keys", "20:esc", "--video", "out.mp4"},
                      ToolEnv{(dir / "empty-bin").string()});
    EXPECT_EQ(t.code, 2);
    EXPECT_EQ(count_lines(t.err), 1) << t.err;
    EXPECT_NE(t.err.find("ffmpeg"), std::string::npos) << t.err;
    EXPECT_NE(t.err.find("apt-get install ffmpeg"), std::string::npos) << t.err;
    EXPECT_TRUE(names_in(dir / "run").empty()) << "nothing is run or written";
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(Scratch, BadRecordingOptionsRunNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"--keys", "20:esc", "--gif", "a.gif", "--every", "0"},
        {"--keys", "20:esc", "--gif", "a.gif", "--scale", "9"},
        {"--keys", "20:esc", "--gif", "a.gif", "--from", "21"},
        {"--keys", "20:esc", "--from", "2"},
        {"--keys", "20:esc", "--aspect", "--png", "a.png"},
        {"--keys", "20:esc", "--gif", "a.gif", "--lossless"},
        {"--keys", "20:esc", "--video", "a.mov"},
        {"--keys", "20:esc", "--video", "mp4"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        Tool t = run_tool(dir, args);
        EXPECT_EQ(t.code, 2) << shown << t.err;
        EXPECT_EQ(count_lines(t.err), 1) << shown << t.err;
        EXPECT_TRUE(names_in(dir).empty()) << shown;
    }
}

TEST_F(Scratch, RecordingIntoAMissingDirectoryFailsBeforeRunning) {
    std::vector<std::vector<std::string>> cases = {{"--gif", "missing/out.gif"},
                                                   {"--webp", "missing/out.webp"}};
    if (!find_program("ffmpeg").empty()) cases.push_back({"--video", "missing/out.mp4"});
    for (auto args : cases) {
        args.insert(args.begin(), {"--keys", "20:esc"});
        Tool t = run_tool(dir, args);
        EXPECT_EQ(t.code, 1) << t.err;
        EXPECT_EQ(count_lines(t.err), 1) << t.err;
        EXPECT_NE(t.err.find("missing/out."), std::string::npos) << t.err;
        EXPECT_TRUE(names_in(dir).empty()) << args[3];
    }
}

// A disk that fills up during the recording: no half file, and a file of
// that name from before is left as it was.
TEST_F(Scratch, WriteErrorLeavesNoHalfFile) {
    std::vector<std::string> targets = {"out.gif", "out.webp"};
    if (!find_program("ffmpeg").empty()) targets.insert(targets.end(), {"out.mkv", "out.avi"});
    for (const auto& target : targets) {
        {
            std::ofstream(dir / target) << "old";
        }
        std::string kind = fs::path(target).extension();
        std::vector<std::string> args = {"--keys", "300:esc,400:esc"};
        if (kind == ".gif" || kind == ".webp")
            args.insert(args.end(), {"--" + kind.substr(1), target});
        else
            args.insert(args.end(), {"--video", target, "--lossless"});
        Tool t = run_tool(dir, args, ToolEnv{std::nullopt, 200000});
        EXPECT_EQ(t.code, 1) << t.err;
        EXPECT_EQ(count_lines(t.err), 1) << t.err;
        EXPECT_NE(t.err.find(target), std::string::npos) << t.err;
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{target, "tst.log"}));
        std::ifstream in(dir / target);
        std::string content;
        std::getline(in, content);
        EXPECT_EQ(content, "old");
        fs::remove(dir / target);
        fs::remove(dir / "tst.log");
    }
}

TEST_F(Scratch, RecordingThatEndsBeforeFromWritesNothing) {
    // The Esc in the melt ends the run at frame 12, before frame 15.
    for (const char* kind : {"gif", "webp"}) {
        std::string target = std::string("out.") + kind;
        std::ofstream(dir / target) << "old";
        Tool t = run_tool(dir, {"--keys", "10:esc,12:esc", "--frames", "20", "--from", "15",
                                std::string("--") + kind, target});
        EXPECT_EQ(t.code, 1) << t.err;
        EXPECT_EQ(count_lines(t.err), 1) << t.err;
        EXPECT_NE(t.err.find("nothing to record into " + target), std::string::npos) << t.err;
        std::ifstream in(dir / target);
        std::string content;
        std::getline(in, content);
        EXPECT_EQ(content, "old");
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{target, "tst.log"}));
        fs::remove(dir / target);
    }
}

}  // namespace
