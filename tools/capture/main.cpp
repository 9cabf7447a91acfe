// ribbonmelt-capture: runs the demo headless on the modelled machine, fed by
// a key script, and writes out what it showed.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>

#include "hosts/common/atomic_file.h"
#include "hosts/common/png_writer.h"
#include "hosts/headless/headless.h"

namespace {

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
    std::string video_path, dac_path, png_path;
    uint32_t memory_kb = 600;
    bool no_fpu = false;

    app.add_option("--keys", script,
                   "comma-separated FRAME:KEY items; KEY is esc, space, plus, minus, enter, one "
                   "printable character, or a decimal code of two or more digits (00..255)");
    app.add_option("--frames", frames,
                   "end the run after N frames if the program has not ended (default: the frame "
                   "of the last scheduled key)")
        ->check(CLI::Range(uint64_t{1}, UINT64_MAX));
    app.add_option("--dump-video", video_path, "write all 65,536 bytes of video memory");
    app.add_option("--dump-dac", dac_path, "write the 768 DAC levels (r g b per index, 0..63)");
    app.add_option("--png", png_path, "write the final screen as an indexed PNG");
    app.add_option("--memory", memory_kb, "conventional memory free at load, in KB (default 600)")
        ->check(CLI::Range(uint32_t{0}, max_conventional_kb));
    app.add_flag("--no-fpu", no_fpu, "run on a machine without a numeric coprocessor");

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

    std::fflush(stdout);
    HeadlessResult result = run_headless(run);
    if (!result.loaded) return fail("the program does not fit in memory", 2);

    if (!video_path.empty() &&
        !write_file_atomically(video_path, result.video.data(), result.video.size(), &error))
        return fail(error, 1);
    if (!dac_path.empty() && !write_file_atomically(dac_path, result.dac, sizeof result.dac, &error))
        return fail(error, 1);
    if (!png_path.empty() && !write_screen_png(png_path, result.video.data(), result.dac, &error))
        return fail(error, 1);
    return result.exit_code;
}
