#include "tools/capture/recorders.h"

#include "tools/capture/gif_recorder.h"
#include "tools/capture/interrupts.h"
#include "tools/capture/png_frames.h"
#include "tools/capture/video_recorder.h"

namespace {

// A run makes at most one recording of each kind.
GifRecorder gif;
VideoRecorder video;

bool no_check(const std::string&, RecordingSettings&, std::string*) { return true; }

bool gif_start(const std::string& target, const RecordingSettings& s, std::string* error) {
    gif = GifRecorder{};
    return gif_open(gif, target, s.shape, s.from, error);
}
bool gif_frame(uint64_t frame, const uint8_t* v, const uint8_t (*dac)[3], std::string* error) {
    return gif_add_frame(gif, frame, v, dac, error);
}
bool gif_end(uint64_t last_frame, std::string* error) { return gif_finish(gif, last_frame, error); }
void gif_drop() { gif_abandon(gif); }

bool video_check(const std::string& target, RecordingSettings& s, std::string* error) {
    if (!video_container(target)) {
        *error = "--video " + target + ": the name must end in .mp4, .webm or .mkv";
        return false;
    }
    s.ffmpeg = find_ffmpeg();
    if (s.ffmpeg.empty()) {
        *error = "--video needs the ffmpeg program, which is not on PATH; install it with "
                 "\"apt-get install ffmpeg\"";
        return false;
    }
    return true;
}
bool video_start(const std::string& target, const RecordingSettings& s, std::string* error) {
    video = VideoRecorder{};
    if (!video_open(video, s.ffmpeg, target, s.shape, s.every, s.lossless, error)) return false;
    interrupts_watch_encoder(video.pid);
    return true;
}
bool video_end(uint64_t, std::string* error) {
    bool ok = video_finish(video, error);
    interrupts_watch_encoder(-1);
    return ok;
}
// ffmpeg that stops taking frames says why when it is waited for.
bool video_frame(uint64_t, const uint8_t* v, const uint8_t (*dac)[3], std::string* error) {
    return video_add_frame(video, v, dac) || video_end(0, error);
}
void video_drop() {
    video_abandon(video);
    interrupts_watch_encoder(-1);
}

bool png_start(const std::string& target, const RecordingSettings& s, std::string* error) {
    return png_frames_open(target, s.from, s.every, error);
}
bool png_end(uint64_t, std::string* error) { return png_frames_finish(error); }
bool png_check(const std::string& target, RecordingSettings&, std::string* error) {
    FramePattern pattern;
    return parse_frame_pattern(target, &pattern, error);
}

const Recorder table[] = {
    {"--gif", "FILE",
     "record the frames shown as a lossless animated GIF at 70.086 frames per second (delays "
     "in 1/100 s, rounding carried; most web browsers show delays under 2/100 s as 1/10 s, so "
     "use --every 2 or more for a GIF meant for them)",
     no_check, gif_start, gif_frame, gif_end, gif_drop},
    {"--video", "FILE",
     "record the frames shown as a video (.mp4, .webm or .mkv) at 70.086 frames per second "
     "(70.086 / N with --every N) with a 4:3 display aspect; needs the ffmpeg program",
     video_check, video_start, video_frame, video_end, video_drop},
    {"--png-frames", "PATTERN",
     "write each recorded frame as an indexed PNG named by PATTERN with its frame number, "
     "e.g. frame-%05d.png (one %d, optionally with 0 and a width; %% for a percent sign)",
     png_check, png_start, png_frames_add, png_end, png_frames_abandon},
};

}  // namespace

std::span<const Recorder> recorders() { return table; }
