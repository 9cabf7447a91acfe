// The clip module: the page's worker replays a session on its own modelled
// machine, headless and unpaced, and records a stretch of it with the
// capture tool's own recorders; it also writes the indexed PNG of a picture
// the page shows. The run follows the capture tool's steps and rules:
//   ribbonmelt-capture --keys SCRIPT --frames END --from START --every N
//                      [--scale S] [--aspect] --gif FILE (or --webp FILE)
// so that the same script and options give the same bytes. Files live in
// the module's memory file system and are handed to the page as bytes.
#include <emscripten.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hosts/common/key_script.h"
#if RIBBONMELT_CLIP_PNG
#include "hosts/common/png_writer.h"
#endif
#include "hosts/headless/headless.h"
#include "machine/fast_paths.h"
#include "machine/model.h"
#include "tools/capture/gif_recorder.h"
#if RIBBONMELT_CLIP_WEBP
#include "tools/capture/webp_recorder.h"
#endif

extern "C" {
// The worker's side: the frame the replay has reached, so that the page can
// show how far it got.
void rm_clip_js_progress(double frame);
}

namespace {

std::string error_text;
std::vector<uint8_t> output;
GifRecorder gif;
#if RIBBONMELT_CLIP_WEBP
WebpRecorder webp;
#endif

bool fail(const std::string& message) {
    error_text = message;
    return false;
}

// The memory file system starts with a mask that leaves new files unreadable
// (the files are written as the capture tool writes them, their mode from
// the mask); this host reads them back.
void readable_files() { umask(022); }

bool read_back(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return fail(std::string("cannot read back ") + path);
    output.clear();
    uint8_t buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) output.insert(output.end(), buffer, buffer + n);
    std::fclose(f);
    std::remove(path);
    return true;
}

bool number(const char* name, const std::string& text, uint64_t min, uint64_t max,
            uint64_t* value) {
    if (parse_whole_number(text, max, value) && *value >= min) return true;
    return fail(std::string(name) + " " + text + ": expected a whole number from " +
                std::to_string(min) + " to " + std::to_string(max));
}

enum Format { format_gif = 0, format_webp = 1 };

struct Clip {
    HeadlessRun run;
    FrameShape shape;
    uint64_t from = 1, every = 1;
    int format = format_gif;
};

// The capture tool's checks of the same options, with its messages.
bool check(const char* keys, const char* frames, int memory_kb, int fpu, int format,
           const char* from, const char* every, const char* scale, int aspect, Clip* clip) {
    std::string error;
    if (!parse_key_script(keys, &clip->run.keys, &error)) return fail(error);
    uint64_t frame_limit = 0, first = 1, step = 1, times = 1;
    if (*frames != 0 && !number("--frames", frames, 1, UINT64_MAX, &frame_limit)) return false;
    if (memory_kb < int(min_loadable_kb) || memory_kb > int(max_conventional_kb))
        return fail("--memory " + std::to_string(memory_kb) + ": the program needs " +
                    std::to_string(min_loadable_kb) + " to " + std::to_string(max_conventional_kb) +
                    " KB");
    HeadlessRun& run = clip->run;
    run.frame_limit = frame_limit != 0        ? frame_limit
                      : run.keys.empty() ? 0
                                         : run.keys.back().frame;
    if (run.frame_limit == 0 && fpu != 0)
        return fail("nothing would end the run: give --frames N or a key script");
    run.machine.conventional_kb = uint32_t(memory_kb);
    run.machine.fpu = fpu != 0;
    if (!number("--from", from, 1, UINT64_MAX, &first) ||
        !number("--every", every, 1, 10000, &step) ||
        !number("--scale", scale, 1, max_scale, &times))
        return false;
    if (run.frame_limit != 0 && first > run.frame_limit)
        return fail(std::string("--from ") + from + " is after the run's last frame " +
                    std::to_string(run.frame_limit));
#if RIBBONMELT_CLIP_WEBP
    if (format != format_gif && format != format_webp) return fail("unknown clip format");
#else
    if (format != format_gif) return fail("this page was built without WebP");
#endif
    clip->from = first;
    clip->every = step;
    clip->shape.scale = int(times);
    clip->shape.aspect = aspect != 0;
    clip->format = format;
    return true;
}

bool open_recording(const Clip& c, const char* path) {
    std::string error;
#if RIBBONMELT_CLIP_WEBP
    if (c.format == format_webp) {
        webp = WebpRecorder{};
        return webp_open(webp, path, c.shape, c.from, &error) || fail(error);
    }
#endif
    gif = GifRecorder{};
    return gif_open(gif, path, c.shape, c.from, &error) || fail(error);
}

bool add_frame(const Clip& c, uint64_t frame, std::string* error) {
#if RIBBONMELT_CLIP_WEBP
    if (c.format == format_webp) return webp_add_frame(webp, frame, machine_video(), machine_dac, error);
#endif
    return gif_add_frame(gif, frame, machine_video(), machine_dac, error);
}

bool finish(const Clip& c, uint64_t last_frame, std::string* error) {
#if RIBBONMELT_CLIP_WEBP
    if (c.format == format_webp) return webp_finish(webp, last_frame, error);
#endif
    return gif_finish(gif, last_frame, error);
}

void abandon(const Clip& c) {
#if RIBBONMELT_CLIP_WEBP
    if (c.format == format_webp) {
        webp_abandon(webp);
        return;
    }
#endif
    gif_abandon(gif);
}

}  // namespace

extern "C" {

// Makes a clip; the options are text, as the capture tool's command line
// gives them ("" frames: the frame of the last scheduled key). Returns 1
// with the file's bytes left for rm_clip_output, or 0 with the reason left
// for rm_clip_error.
EMSCRIPTEN_KEEPALIVE int rm_clip_make(const char* keys, const char* frames, int memory_kb, int fpu,
                                      int format, const char* from, const char* every,
                                      const char* scale, int aspect) {
    static const char* const path = "/clip";
    readable_files();
    error_text.clear();
    output.clear();
    Clip clip;
    if (!check(keys, frames, memory_kb, fpu, format, from, every, scale, aspect, &clip)) return 0;
    fast_paths = fastest_paths();
    if (!open_recording(clip, path)) return 0;
    std::string record_error;
    clip.run.on_frame = [&](uint64_t frame) {
        rm_clip_js_progress(double(frame));
        if (frame < clip.from || (frame - clip.from) % clip.every != 0) return;
        if (!add_frame(clip, frame, &record_error)) machine_end_run();
    };
    HeadlessResult result = run_headless(clip.run);
    if (!result.loaded) {
        abandon(clip);
        return fail("the program does not fit in memory");
    }
    if (!record_error.empty()) {
        abandon(clip);
        return fail(record_error);
    }
    std::string error;
    if (!finish(clip, result.frames, &error)) return fail(error);
    return read_back(path) ? 1 : 0;
}

// The picture (64,000 bytes of video memory) and the DAC as --png writes
// them. Returns 1 with the PNG's bytes left for rm_clip_output, else 0.
EMSCRIPTEN_KEEPALIVE int rm_clip_picture(const uint8_t* video, const uint8_t* dac) {
    static const char* const path = "/picture.png";
    readable_files();
    error_text.clear();
    output.clear();
#if RIBBONMELT_CLIP_PNG
    std::string error;
    if (!write_screen_png(path, video, reinterpret_cast<const uint8_t(*)[3]>(dac), &error))
        return fail(error);
    return read_back(path) ? 1 : 0;
#else
    (void)video;
    (void)dac;
    (void)path;
    return fail("this page was built without PNG pictures");
#endif
}

EMSCRIPTEN_KEEPALIVE const uint8_t* rm_clip_output() { return output.data(); }
EMSCRIPTEN_KEEPALIVE double rm_clip_output_size() { return double(output.size()); }
EMSCRIPTEN_KEEPALIVE const char* rm_clip_error() { return error_text.c_str(); }
EMSCRIPTEN_KEEPALIVE int rm_clip_has_webp() { return RIBBONMELT_CLIP_WEBP; }
EMSCRIPTEN_KEEPALIVE int rm_clip_has_png() { return RIBBONMELT_CLIP_PNG; }
// The demo's frame rate's hundredths and the shortest GIF delay of every
// N-th frame, so that the page says what the recording says.
EMSCRIPTEN_KEEPALIVE int rm_clip_gif_shortest_delay(double every) {
    return gif_shortest_delay(uint64_t(every));
}
EMSCRIPTEN_KEEPALIVE double rm_clip_gif_browser_slowdown(double every) {
    return gif_browser_slowdown(uint64_t(every));
}
}
