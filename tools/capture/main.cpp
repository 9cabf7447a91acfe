// ribbonmelt-capture: runs the demo headless on the modelled machine, fed by
// a key script, and writes out what it showed.
#include <CLI/CLI.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "hosts/common/atomic_file.h"
#include "hosts/common/png_writer.h"
#include "hosts/headless/headless.h"
#include "tools/capture/gif_recorder.h"
#include "tools/capture/progress.h"
#include "tools/capture/video_recorder.h"
#include "tools/capture/webp_recorder.h"

namespace {

// Temporary files of recordings in progress, removed if the tool is
// interrupted.
const char* volatile temporaries[3];
volatile pid_t encoder = -1;

extern "C" void interrupted(int sig) {
    if (encoder > 0) {
        kill(encoder, SIGKILL);
        waitpid(encoder, nullptr, 0);
    }
    for (const char* path : temporaries)
        if (path) unlink(path);
    signal(sig, SIG_DFL);
    raise(sig);
}

int fail(const std::string& message, int code) {
    std::fprintf(stderr, "ribbonmelt-capture: %s\n", message.c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Runs the ribbonmelt demo headless, fed by a key script, and writes out what it showed.\n"
        "The program's own standard output goes to tst.log in the current directory, as on DOS.",
        "ribbonmelt-capture"};
    std::string script;
    uint64_t frames = 0;
    std::string dump_video_path, dac_path, png_path;
    uint32_t memory_kb = 600;
    bool no_fpu = false;
    std::string gif_path, video_path, webp_path;
    uint64_t from = 1, every = 1;
    FrameShape shape;
    bool lossless = false;

    app.add_option("--keys", script,
                   "comma-separated FRAME:KEY items; KEY is esc, space, plus, minus, enter, one "
                   "printable character, or a decimal code of two or more digits (00..255)");
    app.add_option("--frames", frames,
                   "end the run after N frames if the program has not ended (default: the frame "
                   "of the last scheduled key)")
        ->check(CLI::Range(uint64_t{1}, UINT64_MAX));
    app.add_option("--dump-video", dump_video_path, "write all 65,536 bytes of video memory");
    app.add_option("--dump-dac", dac_path, "write the 768 DAC levels (r g b per index, 0..63)");
    app.add_option("--png", png_path, "write the final screen as an indexed PNG");
    app.add_option("--memory", memory_kb, "conventional memory free at load, in KB (default 600)")
        ->check(CLI::Range(uint32_t{0}, max_conventional_kb));
    app.add_flag("--no-fpu", no_fpu, "run on a machine without a numeric coprocessor");
    app.add_option("--gif", gif_path,
                   "record the frames shown as a lossless animated GIF at 70.086 frames per "
                   "second (delays in 1/100 s, rounding carried; most web browsers show delays "
                   "under 2/100 s as 1/10 s, so use --every 2 or more, or --webp, for them)");
    app.add_option("--webp", webp_path,
                   "record the frames shown as a lossless animated WebP, each frame lasting its "
                   "time to the millisecond (14 or 15 ms at every frame, rounding carried)");
    app.add_option("--video", video_path,
                   "record the frames shown as a video (.mp4, .webm or .mkv; .avi is ZMBV, "
                   "palette-exact) at 70.086 frames per second (70.086 / N with --every N) with a 4:3 display aspect; needs the "
                   "ffmpeg program");
    app.add_flag("--lossless", lossless,
                 "with --video: lossless coding (H.264 RGB at qp 0 for .mp4, VP9 lossless for .webm, "
                 "FFV1 for .mkv)");
    app.add_option("--from", from, "first frame recorded (default 1)")
        ->check(CLI::Range(uint64_t{1}, UINT64_MAX));
    app.add_option("--every", every,
                   "record every N-th frame from --from on; each recorded frame lasts N frames "
                   "(default 1)")
        ->check(CLI::Range(uint64_t{1}, uint64_t{10000}));
    app.add_option("--scale", shape.scale,
                   "enlarge the recording N times, each pixel N x N (default 1)")
        ->check(CLI::Range(1, max_scale));
    app.add_flag("--aspect", shape.aspect,
                 "give the recording the 4:3 shape a screen showed: 320N x 240N at --scale N, "
                 "each row repeated 6 times for every 5 (row y fills output rows 6Ny/5 up to "
                 "6N(y+1)/5, rounded down); --scale 5 is exact, every pixel 5 x 6, 1600 x 1200; "
                 "at --scale 1 every fifth row (4, 9, 14, ...) is shown twice");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return fail(e.what(), 2);
    }

    HeadlessRun run;
    std::string error;
    if (!parse_key_script(script, &run.keys, &error)) return fail(error, 2);
    if (memory_kb < min_loadable_kb)
        return fail("--memory " + std::to_string(memory_kb) + ": the program needs at least " +
                        std::to_string(min_loadable_kb) + " KB to load",
                    2);
    run.frame_limit = frames != 0 ? frames : run.keys.empty() ? 0 : run.keys.back().frame;
    // Without a coprocessor the program ends before its first frame; anything
    // else needs something to end the run.
    if (run.frame_limit == 0 && !no_fpu)
        return fail("nothing would end the run: give --frames N or a key script", 2);
    run.machine.conventional_kb = memory_kb;
    run.machine.fpu = !no_fpu;

    bool recording = !gif_path.empty() || !video_path.empty() || !webp_path.empty();
    if (!recording) {
        for (const char* name : {"--from", "--every", "--scale", "--aspect"})
            if (app.count(name) > 0)
                return fail(std::string(name) + " needs --gif, --webp or --video", 2);
    }
    if (lossless && video_path.empty()) return fail("--lossless needs --video", 2);
    std::string ffmpeg;
    if (!video_path.empty()) {
        if (!video_container(video_path))
            return fail(
                "--video " + video_path + ": the name must end in .mp4, .webm, .mkv or .avi", 2);
        ffmpeg = find_ffmpeg();
        if (ffmpeg.empty())
            return fail("--video needs the ffmpeg program, which is not on PATH; install it with "
                        "\"apt-get install ffmpeg\"",
                        2);
    }
    if (recording && run.frame_limit != 0 && from > run.frame_limit)
        return fail("--from " + std::to_string(from) + " is after the run's last frame " +
                        std::to_string(run.frame_limit),
                    2);

    for (const std::string* path : {&gif_path, &video_path, &webp_path}) {
        struct stat st;
        if (!path->empty() && stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return fail("cannot write " + *path + ": it is a directory", 1);
    }

    // A recorder that stops taking frames ends the run at once.
    std::signal(SIGPIPE, SIG_IGN);
    GifRecorder gif;
    VideoRecorder video;
    WebpRecorder webp;
    bool gif_on = false, video_on = false, webp_on = false;
    if (!gif_path.empty()) {
        if (!gif_open(gif, gif_path, shape, from, &error)) return fail(error, 1);
        gif_on = true;
    }
    if (!webp_path.empty()) {
        if (!webp_open(webp, webp_path, shape, from, &error)) {
            if (gif_on) gif_abandon(gif);
            return fail(error, 1);
        }
        webp_on = true;
    }
    if (!video_path.empty()) {
        if (!video_open(video, ffmpeg, video_path, shape, every, lossless, &error)) {
            if (gif_on) gif_abandon(gif);
            if (webp_on) webp_abandon(webp);
            return fail(error, 1);
        }
        video_on = true;
    }
    if (gif_on) temporaries[0] = gif.file.temporary.c_str();
    if (video_on) temporaries[1] = video.file.temporary.c_str();
    if (webp_on) temporaries[2] = webp.file.temporary.c_str();
    if (video_on) encoder = video.pid;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, interrupted);
    std::string record_error;
    bool video_stopped = false;
    Progress progress;
    progress_start(progress, run.frame_limit);
    run.on_frame = [&](uint64_t frame) {
        progress_frame(progress, frame);
        if (frame < from || (frame - from) % every != 0) return;
        if (gif_on && record_error.empty() &&
            !gif_add_frame(gif, frame, machine_video(), machine_dac, &record_error)) {
            progress_finish(progress);
            machine_end_run();
        }
        if (webp_on && record_error.empty() &&
            !webp_add_frame(webp, frame, machine_video(), machine_dac, &record_error)) {
            progress_finish(progress);
            machine_end_run();
        }
        if (video_on && !video_add_frame(video, machine_video(), machine_dac)) {
            video_stopped = true;
            progress_finish(progress);
            machine_end_run();
        }
    };

    std::fflush(stdout);
    HeadlessResult result = run_headless(run);
    progress_finish(progress);
    // From here on every recording is finished or abandoned, each removing
    // its own temporary file.
    temporaries[0] = nullptr;
    temporaries[1] = nullptr;
    temporaries[2] = nullptr;
    encoder = -1;
    if (!result.loaded) {
        if (gif_on) gif_abandon(gif);
        if (webp_on) webp_abandon(webp);
        if (video_on) video_abandon(video);
        return fail("the program does not fit in memory", 2);
    }
    // A recorder that failed during the run cut it short: the other
    // recording would be incomplete, so neither is kept.
    if (!record_error.empty() || video_stopped) {
        if (gif_on) gif_abandon(gif);
        if (webp_on) webp_abandon(webp);
        if (video_stopped && !video_finish(video, &error)) record_error = error;
        if (video_on) video_abandon(video);
        return fail(record_error, 1);
    }
    bool failed = false;
    if (gif_on && !gif_finish(gif, result.frames, &error)) {
        fail(error, 1);
        failed = true;
    }
    if (webp_on && !webp_finish(webp, result.frames, &error)) {
        fail(error, 1);
        failed = true;
    }
    if (video_on && !video_finish(video, &error)) {
        fail(error, 1);
        failed = true;
    }
    if (failed) return 1;
    if (gif_on && gif_shortest_delay(every) < 2)
        std::fprintf(stderr,
                     "ribbonmelt-capture: %s: delays of 1/100 s, which most web browsers show as "
                     "1/10 s, so it plays %.1f times too slowly there; for a browser use "
                     "--every 2, or --webp\n",
                     gif_path.c_str(), gif_browser_slowdown(every));

    if (!dump_video_path.empty() &&
        !write_file_atomically(dump_video_path, result.video.data(), result.video.size(), &error))
        return fail(error, 1);
    if (!dac_path.empty() && !write_file_atomically(dac_path, result.dac, sizeof result.dac, &error))
        return fail(error, 1);
    if (!png_path.empty() && !write_screen_png(png_path, result.video.data(), result.dac, &error))
        return fail(error, 1);
    return result.exit_code;
}
