// ribbonmelt-capture: runs the demo headless on the modelled machine, fed by
// a key script, and writes out what it showed.
//
// Five steps, each a function: parse the command line; check it, so that a
// bad one runs nothing (exit 2); open every output, so that one that cannot
// be written fails before the first frame (exit 1); run, recording; write
// the rest, and put every output in place together, or none of them.
#include <CLI/CLI.hpp>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "hosts/common/atomic_file.h"
#include "hosts/common/cli_help.h"
#include "hosts/common/cli_words.h"
#include "hosts/common/key_script.h"
#include "hosts/common/out_of_memory.h"
#include "hosts/common/parameters.h"
#include "hosts/common/png_writer.h"
#include "hosts/common/version.h"
#include "hosts/headless/headless.h"
#include "machine/fast_paths.h"
#include "machine/screen.h"
#include "tools/capture/gif_recorder.h"
#include "tools/capture/interrupts.h"
#include "tools/capture/png_frames.h"
#include "tools/capture/progress.h"
#include "tools/capture/recorders.h"
#include "tools/capture/thread_pool.h"

namespace {

// The command line as given: numbers stay text until the check reads them.
struct Options {
    std::string keys;
    std::string frames, memory = "600", from = "1", every = "1", scale = "1", jobs;
    bool no_fpu = false;
    bool aspect = false, lossless = false;
    std::string dump_video, dump_dac, png;
    std::vector<std::string> recordings;  // a target per recorder, "" when not asked for
    std::vector<std::string> given;       // the options that were given
};

// The final screen, written once the run has ended.
enum class Dump { video, dac, png };
struct FinalOutput {
    const char* option;
    Dump what;
    std::string target;
    AtomicFile file;
};

struct Plan {
    int jobs = 1;  // threads the recordings are coded on
    HeadlessRun run;
    RecordingSettings settings;
    std::vector<const Recorder*> recorders;
    std::vector<std::string> targets;  // of each recorder
    std::vector<FinalOutput> finals;
};

constexpr uint64_t max_jobs = 1024;

// The coding threads end before the tool does, however it ends.
struct PoolRunning {
    explicit PoolRunning(int jobs) { thread_pool_start(jobs); }
    ~PoolRunning() { thread_pool_stop(); }
};

int fail(const std::string& message, int code) {
    std::fprintf(stderr, "ribbonmelt-capture: %s\n", message.c_str());
    return code;
}

int outputs_to_stdout(const Plan& plan) {
    int n = 0;
    for (const std::string& t : plan.targets) n += atomic_named_descriptor(t) == STDOUT_FILENO;
    for (const FinalOutput& f : plan.finals) n += atomic_named_descriptor(f.target) == STDOUT_FILENO;
    return n;
}

bool given(const Options& o, const std::string& name) {
    for (const std::string& g : o.given)
        if (g == name) return true;
    return false;
}

// --- parse ----------------------------------------------------------------

// Returns the exit code when the tool is done (help, a malformed command
// line), or -1 to go on.
int parse(int argc, char** argv, Options* o) {
    CLI::App app{
        "Runs the ribbonmelt demo headless, fed by a key script, and writes out what it showed.\n"
        "The program's own standard output goes to tst.log in the current directory, as on DOS.\n"
        "An output FILE that is a symbolic link is written through; a device, a FIFO or - "
        "(standard output) is written to directly.",
        "ribbonmelt-capture"};
    use_wrapped_help(app);
    app.set_version_flag("--version", version_line("ribbonmelt-capture"), "show the version and exit");
    app.add_option("--keys", o->keys,
                   "comma-separated FRAME:KEY items; KEY is esc, space, plus, minus, enter, one "
                   "printable character, or a decimal code of two or more digits (00..255); "
                   "@FILE reads the items from FILE (at most 64 MB), one or more per line, # starting "
                   "a comment; FRAME is 1 to 1844674407370955161")
        ->type_name("SCRIPT");
    app.add_option("--frames", o->frames,
                   "end the run after N frames if the program has not ended (default: the frame "
                   "of the last scheduled key)")
        ->type_name("N");
    app.add_option("--dump-video", o->dump_video, "write all 65,536 bytes of video memory")
        ->type_name("FILE");
    app.add_option("--dump-dac", o->dump_dac, "write the 768 DAC levels (r g b per index, 0..63)")
        ->type_name("FILE");
    app.add_option("--png", o->png, "write the final screen as an indexed PNG")
        ->type_name("FILE");
    app.add_option("--memory", o->memory, "conventional memory free at load, in KB (default 600)")
        ->type_name("KB");
    app.add_flag("--no-fpu", o->no_fpu, "run on a machine without a numeric coprocessor");
    o->recordings.resize(recorders().size());
    for (size_t i = 0; i < recorders().size(); ++i)
        app.add_option(recorders()[i].option, o->recordings[i], recorders()[i].help)
            ->type_name(recorders()[i].value);
    app.add_flag("--lossless", o->lossless,
                 "with --video: lossless coding (H.264 RGB at qp 0 for .mp4, VP9 lossless for .webm, "
                 "FFV1 for .mkv)");
    app.add_option("--from", o->from, "first frame recorded (default 1)")->type_name("F");
    app.add_option("--every", o->every,
                   "record every N-th frame from --from on; each recorded frame lasts N frames "
                   "(default 1)")
        ->type_name("N");
    app.add_option("--scale", o->scale,
                   "enlarge the recording N times, each pixel N x N (1..8, default 1); a lossy "
                   "--video (.mp4, .webm, .mkv without --lossless) is made at --scale 4, 1280 x "
                   "800 shown at 4:3, unless --scale is given: its 4:2:0 colour keeps one colour "
                   "for every 2 x 2 pixels and a video site codes it again, which at 320 x 200 "
                   "smears the picture's one-pixel red and blue (the melt comes back at 23 dB RGB "
                   "PSNR) and at 1280 x 800 leaves it whole (39 dB); 1280 x 960 in square pixels "
                   "would put 5-pixel rows across the colour samples (at most 34 dB)")
        ->type_name("N");
    app.add_flag("--aspect", o->aspect,
                 "give the recording the 4:3 shape a screen showed: 320N x 240N at --scale N, "
                 "each row repeated 6 times for every 5 (row y fills output rows 6Ny/5 up to "
                 "6N(y+1)/5, rounded down); --scale 5 is exact, every pixel 5 x 6, 1600 x 1200; "
                 "at --scale 1 every fifth row (4, 9, 14, ...) is shown twice");
    app.add_option("--jobs", o->jobs,
                   "code the recordings on N processors (default: all this process may use); "
                   "the bytes are the same for every N")
        ->type_name("N");
    if (int code = read_command_line(app, argc, argv); code >= 0) return code;
    for (const CLI::Option* option : app.get_options())
        if (option->count() > 0) o->given.push_back(option->get_name());
    return -1;
}

// --- check ----------------------------------------------------------------

bool number(const std::string& name, const std::string& text, uint64_t min, uint64_t max,
            uint64_t* value, std::string* error) {
    const Parameter p{"", name.c_str(), ParameterKind::whole, min, max};
    return read_whole_parameter(p, option_label(p, text), text, value, error);
}

// A parameter of the run, read as every host reads it.
bool run_number(const char* option, const std::string& text, uint64_t* value, std::string* error) {
    const Parameter& p = *find_parameter(option);
    return read_whole_parameter(p, option_label(p, text), text, value, error);
}

// The run: its keys, its end and the machine it runs on.
bool check_run(const Options& o, Plan* plan, std::string* error) {
    std::string script;
    if (!read_key_script_option(o.keys, &script, error)) return false;
    if (!parse_key_script(script, &plan->run.keys, error)) return false;

    uint64_t frames = 0, memory_kb = 0;
    if (given(o, "--frames") && !run_number("--frames", o.frames, &frames, error)) return false;
    if (!run_number("--memory", o.memory, &memory_kb, error)) return false;

    HeadlessRun& run = plan->run;
    run.frame_limit = frames != 0 ? frames : run.keys.empty() ? 0 : run.keys.back().frame;
    // Without a coprocessor the program ends before its first frame; anything
    // else needs something to end the run.
    if (run.frame_limit == 0 && !o.no_fpu) {
        *error = "nothing would end the run: give --frames N or a key script";
        return false;
    }
    run.machine.conventional_kb = static_cast<uint32_t>(memory_kb);
    run.machine.fpu = !o.no_fpu;
    return true;
}

// The recordings and what shapes them.
bool check_recordings(const Options& o, Plan* plan, std::string* error) {
    uint64_t from = 1, every = 1, scale = 1;
    if (!number("--from", o.from, 1, UINT64_MAX, &from, error)) return false;
    if (!number("--every", o.every, 1, 10000, &every, error)) return false;
    if (!number("--scale", o.scale, 1, max_scale, &scale, error)) return false;
    uint64_t jobs = uint64_t(processors_available());
    if (given(o, "--jobs") && !number("--jobs", o.jobs, 1, max_jobs, &jobs, error)) return false;
    plan->jobs = static_cast<int>(jobs);
    RecordingSettings& s = plan->settings;
    s.from = from;
    s.every = every;
    s.shape.scale = static_cast<int>(scale);
    s.shape.aspect = o.aspect;
    s.lossless = o.lossless;
    s.scale_given = given(o, "--scale");
    std::string names;
    for (size_t i = 0; i < recorders().size(); ++i) {
        const Recorder& r = recorders()[i];
        names += std::string(names.empty() ? "" : ", ") + r.option;
        if (!given(o, r.option)) continue;
        if (!r.check(o.recordings[i], s, error)) return false;
        plan->recorders.push_back(&r);
        plan->targets.push_back(o.recordings[i]);
    }
    if (plan->recorders.empty())
        for (const char* name : {"--from", "--every", "--scale", "--aspect", "--jobs"})
            if (given(o, name)) {
                *error = std::string(name) + " needs a recording (" + names + ")";
                return false;
            }
    if (o.lossless && !given(o, "--video")) {
        *error = "--lossless needs --video";
        return false;
    }
    // Frame files are the screen as it is, 320x200: the shape is for the
    // recordings that are pictures in motion.
    bool shaped = false;
    for (const Recorder* r : plan->recorders) shaped |= std::string(r->option) != "--png-frames";
    if (!plan->recorders.empty() && !shaped)
        for (const char* name : {"--scale", "--aspect"})
            if (given(o, name)) {
                *error = std::string(name) +
                         " has no effect on --png-frames, whose files are the screen's " +
                         std::to_string(screen_width) + "x" + std::to_string(screen_height) +
                         " as --png writes it; it shapes --gif, --webp and --video";
                return false;
            }
    const uint64_t last = plan->run.frame_limit;
    if (!plan->recorders.empty() && last != 0 && from > last) {
        *error = "--from " + o.from + " is after the run's last frame " + std::to_string(last);
        return false;
    }
    return true;
}

// Where a named output lands, to tell two names of one file apart from two
// files: the device and inode of what is there, else the real directory and
// the name, symbolic links followed either way.
std::string output_identity(const std::string& target) {
    struct stat st;
    if (target == "-") {
        if (fstat(STDOUT_FILENO, &st) == 0)
            return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        return "-";
    }
    if (stat(target.c_str(), &st) == 0)
        return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    std::string path = target;
    for (int hops = 0; hops < 40; ++hops) {  // a dangling link: where it leads
        char link[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n < 0) break;
        link[n] = 0;
        const size_t slash = path.find_last_of('/');
        path = link[0] == '/' || slash == std::string::npos ? std::string(link)
                                                            : path.substr(0, slash + 1) + link;
    }
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char real[PATH_MAX];
    if (realpath(dir.c_str(), real) == nullptr) return "path " + path;
    return "path " + std::string(real) + "/" + path.substr(slash + 1);
}

// /dev/null takes any number of outputs.
bool is_null_device(const std::string& target) {
    struct stat st, null;
    return target != "-" && stat(target.c_str(), &st) == 0 && stat("/dev/null", &null) == 0 &&
           S_ISCHR(st.st_mode) && st.st_rdev == null.st_rdev;
}

// The frame number a name of the frame-file pattern stands for, if it is one.
bool frame_of_name(const FramePattern& p, const std::string& name, uint64_t* frame) {
    if (name.size() <= p.before.size() + p.after.size() || name.compare(0, p.before.size(), p.before) ||
        name.compare(name.size() - p.after.size(), p.after.size(), p.after))
        return false;
    const std::string digits =
        name.substr(p.before.size(), name.size() - p.before.size() - p.after.size());
    size_t lead = 0;
    while (lead + 1 < digits.size() && digits[lead] == (p.zero_pad ? '0' : ' ')) ++lead;
    return parse_whole_number(digits.substr(lead), UINT64_MAX, frame) &&
           frame_file_name(p, *frame) == name;
}

// Two outputs that name one file would leave only one of them.
bool check_distinct_outputs(const Plan& plan, std::string* error) {
    struct Named {
        std::string option, target;
    };
    std::vector<Named> named;
    const Recorder* frames = nullptr;
    std::string pattern;
    for (size_t i = 0; i < plan.recorders.size(); ++i) {
        if (std::string(plan.recorders[i]->option) == "--png-frames") {
            frames = plan.recorders[i];
            pattern = plan.targets[i];
            continue;
        }
        named.push_back({plan.recorders[i]->option, plan.targets[i]});
    }
    for (const FinalOutput& f : plan.finals) named.push_back({f.option, f.target});
    for (size_t i = 0; i < named.size(); ++i)
        for (size_t j = i + 1; j < named.size(); ++j)
            if (!is_null_device(named[i].target) &&
                output_identity(named[i].target) == output_identity(named[j].target)) {
                *error = named[i].option + " and " + named[j].option + " name the same file (" +
                         escape_for_message(named[i].target) + ", " +
                         escape_for_message(named[j].target) + "): one of them would be lost";
                return false;
            }
    FramePattern p;
    std::string ignored;
    if (frames == nullptr || !parse_frame_pattern(pattern, &p, &ignored)) return true;
    const RecordingSettings& s = plan.settings;
    const uint64_t last = plan.run.frame_limit;
    for (const Named& n : named) {
        // A name that is the file of a frame the run records.
        uint64_t frame = 0;
        if (!frame_of_name(p, n.target, &frame) || frame < s.from ||
            (last != 0 && frame > last) || (frame - s.from) % s.every != 0)
            continue;
        *error = n.option + " " + escape_for_message(n.target) + " is the file of frame " +
                 std::to_string(frame) + " of --png-frames " + escape_for_message(pattern) +
                 ": one of them would be lost";
        return false;
    }
    return true;
}

// The final screen's outputs, and a name for every output.
bool check_outputs(const Options& o, Plan* plan, std::string* error) {

    const struct {
        const char* option;
        Dump what;
        const std::string& target;
    } finals[] = {{"--dump-video", Dump::video, o.dump_video},
                  {"--dump-dac", Dump::dac, o.dump_dac},
                  {"--png", Dump::png, o.png}};
    for (const auto& f : finals)
        if (given(o, f.option)) plan->finals.push_back({f.option, f.what, f.target, {}});
    for (const FinalOutput& f : plan->finals)
        if (f.target.empty()) {
            *error = std::string(f.option) + " needs a file name";
            return false;
        }
    for (size_t i = 0; i < plan->recorders.size(); ++i)
        if (plan->targets[i].empty()) {
            *error = std::string(plan->recorders[i]->option) + " needs a file name";
            return false;
        }
    if (outputs_to_stdout(*plan) > 1) {
        *error = "only one output can go to standard output (-, /dev/stdout)";
        return false;
    }
    if (outputs_to_stdout(*plan) == 1 && isatty(STDOUT_FILENO)) {
        *error = "standard output is a terminal, which shows no pictures: send - to a file or a "
                 "pipe (> FILE, | PROGRAM)";
        return false;
    }
    return check_distinct_outputs(*plan, error);
}

bool check(const Options& o, Plan* plan, std::string* error) {
    return check_run(o, plan, error) && check_recordings(o, plan, error) &&
           check_outputs(o, plan, error);
}

// --- open -----------------------------------------------------------------

void abandon_all(Plan& plan) {
    for (const Recorder* r : plan.recorders) r->abandon();
    for (FinalOutput& f : plan.finals) atomic_abandon(f.file);
    atomic_drop_held();
}

bool open_outputs(Plan& plan, std::string* error) {
    interrupts_install();
    for (FinalOutput& f : plan.finals)
        if (!atomic_open(f.file, f.target, error)) {
            abandon_all(plan);
            return false;
        }
    for (size_t i = 0; i < plan.recorders.size(); ++i)
        if (!plan.recorders[i]->open(plan.targets[i], plan.settings, error)) {
            abandon_all(plan);
            return false;
        }
    // Standard output carries an output now: the program's own console
    // output (its messages before it redirects to tst.log) goes to stderr.
    if (outputs_to_stdout(plan) > 0) dup2(STDERR_FILENO, STDOUT_FILENO);
    return true;
}

// --- run ------------------------------------------------------------------

struct Outcome {
    HeadlessResult result;
    std::string record_error;  // a recording that failed cut the run short
};

Outcome run(Plan& plan, Progress& progress) {
    Outcome out;
    const RecordingSettings& s = plan.settings;
    const bool recording = !plan.recorders.empty();
    progress_start(progress, plan.run.frame_limit, recording, s.from, s.every);
    plan.run.on_frame = [&](uint64_t frame) {
        progress_frame(progress, frame);
        if (!recording || frame < s.from || (frame - s.from) % s.every != 0) return;
        for (const Recorder* r : plan.recorders)
            if (!r->add_frame(frame, machine_video(), machine_dac, &out.record_error)) {
                progress_finish(progress);
                machine_end_run();
            }
    };
    std::fflush(stdout);
    out.result = run_headless(plan.run);
    progress_finish(progress);
    return out;
}

// --- write ----------------------------------------------------------------

bool write_final(FinalOutput& f, const HeadlessResult& result, std::string* error) {
    // A short write leaves the stream's error set, which the commit reports.
    switch (f.what) {
        case Dump::video:
            fwrite(result.video.data(), 1, result.video.size(), f.file.stream);
            break;
        case Dump::dac:
            fwrite(result.dac, 1, sizeof result.dac, f.file.stream);
            break;
        case Dump::png:
            if (!encode_screen_png(f.file.stream, result.video.data(), result.dac) &&
                !ferror(f.file.stream)) {
                *error = "cannot write " + f.target + ": PNG encoding failed";
                atomic_abandon(f.file);
                return false;
            }
            break;
    }
    return atomic_commit(f.file, error);
}

// Finishes every output under its temporary name, then puts them all in
// place at once; on any failure none of them is left.
bool write_outputs(Plan& plan, const Outcome& out, Progress& progress, std::string* error) {
    atomic_hold_commits(true);
    bool ok = true;
    for (size_t i = 0; ok && i < plan.recorders.size(); ++i) {
        progress_step(progress, "finishing " + plan.targets[i]);
        ok = plan.recorders[i]->finish(out.result.frames, error);
    }
    progress_finish(progress);
    for (FinalOutput& f : plan.finals)
        if (ok) ok = write_final(f, out.result, error);
    // The frame files, then the rest: all in place, or none.
    if (ok) ok = png_frames_place(error);
    if (ok) ok = atomic_place_held(error);
    atomic_hold_commits(false);
    if (!ok) abandon_all(plan);
    return ok;
}

// Most web browsers show GIF delays under 2/100 s as 1/10 s.
void warn_of_browser_delays(const Plan& plan) {
    for (size_t i = 0; i < plan.recorders.size(); ++i)
        if (std::string(plan.recorders[i]->option) == "--gif" &&
            gif_shortest_delay(plan.settings.every) < 2)
            std::fprintf(stderr,
                         "ribbonmelt-capture: %s: delays of 1/100 s, which most web browsers show "
                         "as 1/10 s, so it plays %.1f times too slowly there; for a browser use "
                         "--every 2, or --webp\n",
                         plan.targets[i].c_str(), gif_browser_slowdown(plan.settings.every));
}

int capture(int argc, char** argv) {
    fast_paths = fastest_paths();
    Options options;
    if (int code = parse(argc, argv, &options); code >= 0) return code;
    Plan plan;
    std::string error;
    if (!check(options, &plan, &error)) return fail(error, 2);
    PoolRunning pool(plan.recorders.empty() ? 1 : plan.jobs);
    if (!open_outputs(plan, &error)) return fail(error, 1);
    Progress progress;
    Outcome out = run(plan, progress);
    if (!out.result.loaded) {
        abandon_all(plan);
        return fail("the program does not fit in memory", 2);
    }
    if (!out.record_error.empty()) {
        abandon_all(plan);
        return fail(out.record_error, 1);
    }
    if (!write_outputs(plan, out, progress, &error)) return fail(error, 1);
    warn_of_browser_delays(plan);
    return out.result.exit_code;
}

// Nothing of the outputs is left when memory runs out.
void abandon_everything() {
    for (const Recorder& r : recorders()) r.abandon();
    atomic_drop_held();
    atomic_remove_temporaries();
    png_frames_abandon();
}

}  // namespace

int main(int argc, char** argv) {
    keep_standard_descriptors_open();
    return run_reporting_out_of_memory("ribbonmelt-capture", capture, argc, argv, abandon_everything);
}
