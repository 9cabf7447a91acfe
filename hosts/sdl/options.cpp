#include "hosts/sdl/options.h"

#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include <cstdio>
#include <map>

#include "hosts/common/atomic_file.h"
#include "hosts/common/cli_help.h"
#include "hosts/common/version.h"
#include "hosts/sdl/pacing.h"

const char* const window_keys_help =
    "keys:\n"
    "  Esc             from the ribbons to the melt; in the melt, end the demo\n"
    "  Space           pause until the next key, whatever it is\n"
    "  F11, Alt+Enter  full screen and back\n"
    "  F12             save the screen as ribbonmelt-NNNN.png\n"
    "\n"
    "Closing the window, Esc in the melt, Ctrl+C, SIGTERM and SIGHUP all end the demo the "
    "same way, with exit status 0. The demo makes an empty tst.log, as it did on DOS. "
    "ribbonmelt-capture runs it headless and records what it shows.\n";

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "ribbonmelt: %s\n", message.c_str());
    return 2;
}

}  // namespace

int parse_window_options(int argc, char** argv, WindowOptions* o) {
    CLI::App app{
        "ribbonmelt: a self-running demo from the days of DOS, in a window. Red and blue ribbons "
        "are swept across the screen; Esc melts the picture and Esc again ends it.",
        "ribbonmelt"};
    use_wrapped_help(app);
    app.footer(window_keys_help);
    app.set_version_flag("--version", version_line("ribbonmelt"), "show the version and exit");
    std::string rate = "70.086";
    app.add_flag("--fullscreen", o->fullscreen, "start in full screen");
    app.add_option("--rate", rate,
                   "frames per second: 70.086 by default, the VGA's refresh; 60 for a 60 Hz "
                   "display; 0 as fast as the machine allows, as the program itself ran")
        ->type_name("HZ");
    app.add_option("--save-keys", o->save_keys,
                   "when the demo ends, write every key it was given, with its frame, as a key "
                   "script for ribbonmelt-capture --keys")
        ->type_name("FILE");
    const std::map<std::string, FolderChoice> folder_names{{"current", FolderChoice::current},
                                                           {"standard", FolderChoice::standard}};
    app.add_option("--folders", o->folders,
                   "where tst.log and the F12 pictures go: current (the default), the current "
                   "folder; standard, as the menu entry starts it: tst.log in "
                   "$XDG_STATE_HOME/ribbonmelt (~/.local/state/ribbonmelt), pictures in the "
                   "pictures folder (xdg-user-dir PICTURES, else the home folder)")
        ->type_name("current|standard")
        ->transform(CLI::CheckedTransformer(folder_names));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
        return fail(std::string(e.what()) + " (ribbonmelt --help lists the options)");
    }
    if (!parse_rate(rate.c_str(), &o->rate))
        return fail("--rate " + rate +
                    ": expected 0 or a number of frames per second up to 1000, with at most "
                    "three decimals");
    // Whether the session can be written is found out now, not after the
    // session; a device, a FIFO or standard output is only opened at the end
    // (a FIFO's open waits for its reader).
    struct stat st;
    const std::string& path = o->save_keys;
    const bool direct =
        path == "-" || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
    if (!path.empty() && !direct) {
        AtomicFile probe;
        std::string error;
        if (!atomic_open(probe, path, &error)) return fail("--save-keys: " + error);
        atomic_abandon(probe);
    }
    return -1;
}
