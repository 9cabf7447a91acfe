/*
 * Puts the GIF, WebP, video and PNG recorders behind one set of function pointers, so that a
 * caller can drive any of them through a table row. The rows' functions take no recorder object:
 * they work on the static ones here, which the GIF, WebP and video start functions reset. Check
 * comes before start, since the video check stores the ffmpeg path that its start uses. Video has
 * two back ends, and the choice made at its start steers its later calls.
 */
#include "tools/capture/recorders.h"

#include "tools/capture/avi_recorder.h"
#include "tools/capture/gif_recorder.h"
#include "tools/capture/interrupts.h"
#include "tools/capture/png_frames.h"
#include "tools/capture/video_recorder.h"
#include "tools/capture/webp_recorder.h"

namespace {

// A run makes at most one recording of each kind.
GifRecorder gif;
WebpRecorder webp;
VideoRecorder video;
AviRecorder avi;
bool own_avi = false;  // ZMBV in .avi is coded here; every other video by ffmpeg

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

bool webp_start(const std::string& target, const RecordingSettings& s, std::string* error) {
    webp = WebpRecorder{};
    return webp_open(webp, target, s.shape, s.from, error);
}
bool webp_frame(uint64_t frame, const uint8_t* v, const uint8_t (*dac)[3], std::string* error) {
    return webp_add_frame(webp, frame, v, dac, error);
}
bool webp_end(uint64_t last_frame, std::string* error) { return webp_finish(webp, last_frame, error); }
void webp_drop() { webp_abandon(webp); }

bool video_check(const std::string& target, RecordingSettings& s, std::string* error) {
    // Refusing an unknown ending here also keeps a null pointer out of the std::string built below
    // and in video_start.
    if (!video_container(target)) {
        *error = "--video " + target + ": the name must end in .mp4, .webm, .mkv or .avi";
        return false;
    }
    // Returning before the search lets .avi be recorded on a machine without ffmpeg.
    if (std::string(video_container(target)) == "avi") return true;
    s.ffmpeg = find_ffmpeg();
    if (s.ffmpeg.empty()) {
        *error = "--video needs the ffmpeg program, which is not on PATH; install it with "
                 "\"apt-get install ffmpeg\"";
        return false;
    }
    return true;
}
bool video_start(const std::string& target, const RecordingSettings& s, std::string* error) {
    // Set again at each start, because frame, end and drop look at this flag and not at the name.
    own_avi = std::string(video_container(target)) == "avi";
    if (own_avi) {
        avi = AviRecorder{};
        return avi_open(avi, target, s.shape, s.every, error);
    }
    video = VideoRecorder{};
    if (!video_open(video, s.ffmpeg, target, video_shape(s.shape, s.scale_given, s.lossless), s.every,
                    s.lossless, error))
        return false;
    // Only after a successful open does video.pid name a running child.
    interrupts_watch_encoder(video.pid);
    return true;
}
bool video_end(uint64_t, std::string* error) {
    if (own_avi) return avi_finish(avi, error);
    bool ok = video_finish(video, error);
    // video_finish has waited for the child, so its pid may be reused by the system and must not
    // stay registered.
    interrupts_watch_encoder(-1);
    return ok;
}
// ffmpeg that stops taking frames says why when it is waited for.
bool video_frame(uint64_t, const uint8_t* v, const uint8_t (*dac)[3], std::string* error) {
    if (own_avi) return avi_add_frame(avi, v, dac, error);
    // video_add_frame gives no reason when it fails. video_end then fills in error and returns
    // false too, since video_finish treats a failed write as a failure even if ffmpeg exits with
    // 0.
    return video_add_frame(video, v, dac) || video_end(0, error);
}
void video_drop() {
    if (own_avi) {
        avi_abandon(avi);
        return;
    }
    video_abandon(video);
    interrupts_watch_encoder(-1);
}

bool png_start(const std::string& target, const RecordingSettings& s, std::string* error) {
    // The PNG code rebuilds its temporary names from these two numbers and a count, so frames must
    // be added as from, from + every and so on, with none skipped.
    return png_frames_open(target, s.from, s.every, error);
}
// Success here leaves the frames under their temporary names; png_frames_place, which has no
// column in the table, does the renaming.
bool png_end(uint64_t, std::string* error) { return png_frames_finish(error); }
bool png_check(const std::string& target, RecordingSettings&, std::string* error) {
    // Parsed only to validate the name; png_frames_open parses it again and keeps the result.
    FramePattern pattern;
    return parse_frame_pattern(target, &pattern, error);
}

// Rows are filled by position, in the order of Recorder's fields: option, value, help, check,
// open, add_frame, finish, abandon.
const Recorder table[] = {
    {"--gif", "FILE",
     "record the frames shown as a lossless animated GIF at 70.086 frames per second (delays "
     "in 1/100 s, rounding carried; most web browsers show delays under 2/100 s as 1/10 s, so "
     "use --every 2 or more, or --webp, for them)",
     no_check, gif_start, gif_frame, gif_end, gif_drop},
    {"--webp", "FILE",
     "record the frames shown as a lossless animated WebP, each frame lasting its time to the "
     "millisecond (14 or 15 ms at every frame, rounding carried)",
     no_check, webp_start, webp_frame, webp_end, webp_drop},
    {"--video", "FILE",
     "record the frames shown as a video at 70.086 frames per second (70.086 / N with --every "
     "N) with a 4:3 display aspect: .mp4, .webm or .mkv, coded by the ffmpeg program; .avi is "
     "ZMBV, palette-exact, coded by the tool itself on --jobs processors",
     video_check, video_start, video_frame, video_end, video_drop},
    {"--png-frames", "PATTERN",
     "write each recorded frame as an indexed PNG named by PATTERN with its frame number, "
     "e.g. frame-%05d.png (one %d, optionally with 0 and a width; %% for a percent sign)",
     png_check, png_start, png_frames_add, png_end, png_frames_abandon},
};

}  // namespace

std::span<const Recorder> recorders() { return table; }
