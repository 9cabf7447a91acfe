// Video of the frames shown, encoded by the ffmpeg program: raw frames are
// piped to it at 70.086 frames per second and it writes an .mp4, .webm or
// .mkv file (from RGB) with a 4:3 display aspect. The same frames always
// give the same bytes. (.avi, ZMBV, is coded by the tool: avi_recorder.h.)
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hosts/common/atomic_file.h"
#include "tools/capture/frame_shape.h"

// The full path of ffmpeg found on PATH, or "" when there is none.
std::string find_ffmpeg();

// The container named by the file's extension (.mp4, .webm, .mkv, .avi,
// any case), or nullptr when it is none of them.
const char* video_container(const std::string& path);

// The size a lossy video is made at unless --scale says otherwise: 4:2:0
// keeps one colour for every 2 x 2 pixels, and a video site codes again what
// it is given, so each screen pixel becomes a whole block of 4 x 4 pixels,
// 1280 x 800, on the colour samples' grid, where the picture's one-pixel red
// and blue detail survives both; the display aspect shows it at 4:3. (The
// 4:3 shape in square pixels, 1280 x 960, would need rows 5 pixels tall,
// which straddle the colour samples: even coded losslessly in 4:2:0 the melt
// comes back at no more than 34 dB RGB PSNR, against 46 dB at 1280 x 800.)
// Lossless videos keep the shape asked for.
constexpr FrameShape lossy_video_shape{4, false};
FrameShape video_shape(const FrameShape& asked, bool scale_given, bool lossless);

struct VideoRecorder {
    AtomicFile file;
    FrameShape shape;
    bool lossless = false;
    bool indexed = false;  // 8-bit frames with a palette
    bool opened = false;  // the temporary file exists
    pid_t pid = -1;
    int pipe_fd = -1;
    FILE* messages = nullptr;  // ffmpeg's standard error
    FILE* spool = nullptr;     // what ffmpeg wrote, for a target written in place
    bool write_failed = false;
    std::vector<uint8_t> picture;
    std::vector<uint8_t> rgb;
    uint64_t frames = 0;
};

// Creates the file under a temporary name and starts ffmpeg writing it. A
// recording of every N-th frame runs at 70.086 / N frames per second, so it
// keeps the demo's pace.
bool video_open(VideoRecorder& rec, const std::string& ffmpeg, const std::string& path,
                const FrameShape& shape, uint64_t every, bool lossless, std::string* error);
// Hands one frame to ffmpeg. Returns false when ffmpeg has stopped taking
// frames; video_finish then says why.
bool video_add_frame(VideoRecorder& rec, const uint8_t* video, const uint8_t (*dac)[3]);
// Ends the stream, waits for ffmpeg and renames the file into place; on any
// failure nothing is left behind.
bool video_finish(VideoRecorder& rec, std::string* error);
void video_abandon(VideoRecorder& rec);
