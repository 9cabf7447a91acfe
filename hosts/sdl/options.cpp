/*
 * Turns the command line into a WindowOptions. The CLI11 parser first collects most values as
 * plain strings in locals; each one that is not empty is then checked, converted and stored, so an
 * option left out leaves its field as it was. Checks that compare two options come after the
 * values they compare are known. The first failure prints one line on stderr and returns 2. Only
 * when every check has passed, the last being a trial opening of the session file, does the caller
 * get -1.
 */
#include "hosts/sdl/options.h"

#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "hosts/common/atomic_file.h"
#include "hosts/common/cli_help.h"
#include "hosts/common/cli_words.h"
#include "hosts/common/parameters.h"
#include "machine/screen.h"
#include "hosts/common/version.h"
#include "hosts/sdl/pacing.h"
#include "hosts/sdl/player_options.h"

// The extern declaration in the header gives this pointer external linkage; a const at namespace
// scope would otherwise be private to its own source file and other users of the name would not
// link.
const char* const window_keys_help =
    "keys:\n"
    "  Esc             from the ribbons to the melt; in the melt, end the demo\n"
    "  Space           pause until the next key, whatever it is\n"
    "  F11, Alt+Enter  full screen and back\n"
    "  F12             save the screen as ribbonmelt-NNNN.png\n"
    "  Pause, F5       the player's pause, and play again; the demo never sees it\n"
    "  F6, F7          held by the player: one frame back, one frame forward\n"
    "\n"
    "Closing the window, Esc in the melt, Ctrl+C, SIGTERM and SIGHUP all end the demo the "
    "same way, with exit status 0. The demo makes an empty tst.log, as it did on DOS. "
    "ribbonmelt-capture runs it headless and records what it shows.\n";

namespace {

// Returns the exit status as well as printing, so that a check can report and leave in a single
// return statement. The message comes without a newline, since the format adds it.
int fail(const std::string& message) {
    std::fprintf(stderr, "ribbonmelt: %s\n", message.c_str());
    return 2;
}

}  // namespace

// The struct is filled as the checks go, and --save-keys and --root are bound straight into it by
// the parser, so after a return of 2 it may be half filled and is not to be used.
int parse_window_options(int argc, char** argv, WindowOptions* o) {
    CLI::App app{
        "ribbonmelt: a self-running demo from the days of DOS, in a window. Red and blue ribbons "
        "are swept across the screen; Esc melts the picture and Esc again ends it. The window's "
        "size and place, full screen, scaling and pace are remembered from the last run in "
        "$XDG_CONFIG_HOME/ribbonmelt/settings.conf (~/.config/ribbonmelt/settings.conf); each "
        "option below wins over that for the run it is given to.",
        "ribbonmelt"};
    use_wrapped_help(app);
    app.footer(window_keys_help);
    app.set_version_flag("--version", version_line("ribbonmelt"), "show the version and exit");
    // The parser keeps references to these locals and writes them during read_command_line, so
    // they have to stay in scope until that call has returned.
    bool fullscreen = false, windowed = false;
    std::string rate, size, position, window_id, cycle;
    app.add_flag("--fullscreen", fullscreen, "start in full screen");
    app.add_flag("--windowed", windowed, "start in a window, not full screen");
    app.add_option("--size", size, "the window's size in pixels (at least 160x100)")
        ->type_name("WxH");
    app.add_option("--position", position,
                   "where the window's top left corner goes on the desktop")
        ->type_name("X,Y");
    std::string scale, aspect, pace, folders;
    app.add_option("--scale", scale,
                       "sharp (the default): the picture as large as the window allows, pixels "
                       "kept sharp and rows even; whole: every picture pixel the same block of "
                       "whole window pixels, k wide and, at 4:3, k*6/5 rounded tall, as large as "
                       "fits, with black around (sharp where even k = 1 does not fit)")
        ->type_name("sharp|whole");
    app.add_option("--aspect", aspect,
                       "4:3 (the default): the picture as a VGA screen showed it, each pixel 1.2 "
                       "times as tall as wide; square: square pixels, 16:10")
        ->type_name("4:3|square");
    app.add_option("--pace", pace,
                       "vga (the default): 70.086 frames a second, the VGA's refresh, by the "
                       "clock (or --rate); display: one frame per refresh of the display, through "
                       "the renderer's vsync on a GPU, so that no frame is dropped or torn: the "
                       "demo then runs at the display's speed, on a 60 Hz display 60 frames a "
                       "second, 14 % slower than on the VGA; without vsync (no GPU) the "
                       "display's refresh rate is kept by the clock")
        ->type_name("vga|display");
    // The option's handle is kept for its count, which tells an option given with an empty value
    // from one not given at all; the string alone cannot.
    CLI::Option* rate_option =
        app.add_option("--rate", rate,
                       "with --pace vga, frames per second: 70.086 by default; 0 as fast as the "
                       "machine allows, as the program itself ran")
            ->type_name("HZ");
    CLI::Option* save_keys_option =
        app.add_option("--save-keys", o->save_keys,
                       "when the demo ends, write every key it was given, with its frame, as a "
                       "key script for ribbonmelt-capture --keys")
            ->type_name("FILE");
    app.add_option("--folders", folders,
                   "where tst.log and the F12 pictures go: current (the default), the current "
                   "folder; standard, as the menu entry starts it: tst.log in "
                   "$XDG_STATE_HOME/ribbonmelt (~/.local/state/ribbonmelt), pictures in the "
                   "pictures folder (xdg-user-dir PICTURES, else the home folder)")
        ->type_name("current|standard");
    app.add_option("--window-id", window_id,
                   "draw into this X window (decimal or 0x hex), as a screensaver gives one, "
                   "at whatever size it has, taking no input; also -window-id ID, and "
                   "$XSCREENSAVER_WINDOW when neither this nor --root is given")
        ->type_name("ID");
    app.add_flag("--root", o->root, "draw into the root window (also -root)");
    app.add_option("--cycle", cycle,
                   "press Esc by itself every MINUTES (a decimal number): the ribbons melt, the "
                   "melt ends and the demo starts again, for a demo left running")
        ->type_name("MINUTES");
    PlayerOptions player_options;
    // Registered before the parse like the options above; the handles in player_options are asked
    // for their counts further down, and the values are loaded last.
    add_player_options(app, player_options);

    // Screensavers pass their options with one dash.
    std::vector<std::string> args(argv, argv + argc);
    // These pointers lead into the strings of args, so args must not change after this loop. Each
    // pointer is taken after the extra dash is added, since lengthening a string can move its
    // buffer. Only an exact match is rewritten: -root becomes --root.
    std::vector<char*> args_argv;
    for (std::string& a : args) {
        if (a == "-window-id" || a == "-root") a = "-" + a;
        args_argv.push_back(a.data());
    }
    // Zero or more is an exit status to pass on at once; a negative value means that the parse
    // succeeded and the strings can be checked.
    if (int code = read_command_line(app, argc, args_argv.data()); code >= 0) return code;
    if (fullscreen && windowed) return fail("--fullscreen and --windowed cannot go together");
    // Set only when one of the flags was given, so that with neither the command line says nothing
    // of full screen. Both together were refused above, so a false fullscreen here means
    // --windowed.
    if (fullscreen || windowed) o->given.fullscreen = fullscreen;
    if (!size.empty()) {
        int w = 0, h = 0;
        // The limits are tested only once the parse has succeeded. 160x100 passes, while 159x100
        // fails on its width; the two fields are stored together after both are known to be good.
        if (!parse_size(size, &w, &h) || w < 160 || h < 100)
            return fail("--size " + escape_for_message(size) +
                        ": expected WIDTHxHEIGHT, at least 160x100");
        o->given.w = w;
        o->given.h = h;
    }
    if (!position.empty()) {
        int x = 0, y = 0;
        if (!parse_position(position, &x, &y))
            return fail("--position " + escape_for_message(position) + ": expected X,Y");
        o->given.x = x;
        o->given.y = y;
    }
    // One of two words each.
    auto pick = [](const std::string& given, const char* a, const char* b, bool* second) {
        *second = given == b;
        return given == a || given == b;
    };
    // Shared by the four checks below; each call of pick overwrites it before it is read.
    bool second = false;
    if (!scale.empty()) {
        if (!pick(scale, "sharp", "whole", &second))
            return fail("--scale " + escape_for_message(scale) + ": expected sharp or whole");
        o->given.scale = second ? ScaleMode::whole : ScaleMode::sharp;
    }
    if (!aspect.empty()) {
        if (!pick(aspect, "4:3", "square", &second))
            return fail("--aspect " + escape_for_message(aspect) + ": expected 4:3 or square");
        o->given.aspect = second ? AspectMode::square : AspectMode::four_three;
    }
    if (!pace.empty()) {
        if (!pick(pace, "vga", "display", &second))
            return fail("--pace " + escape_for_message(pace) + ": expected vga or display");
        o->given.pace = second ? PaceMode::display : PaceMode::vga;
    }
    if (!folders.empty()) {
        if (!pick(folders, "current", "standard", &second))
            return fail("--folders " + escape_for_message(folders) + ": expected current or standard");
        o->folders = second ? FolderChoice::standard : FolderChoice::current;
    }
    // The pointer is followed without a test, so the parameter table has to keep an entry of this
    // name.
    const Parameter& rate_parameter = *find_parameter("--rate");
    uint64_t per_kilosecond = 0;
    std::string rate_error;
    // Taken from the count and not from the string, so that an empty --rate goes to the rate
    // reader instead of quietly becoming the default.
    o->rate_given = rate_option->count() > 0;
    if (!o->rate_given)
        per_kilosecond = uint64_t{vga_frames_per_kilosecond};  // the VGA's refresh
    else if (!read_rate_parameter(rate_parameter, option_label(rate_parameter, rate), rate, &per_kilosecond,
                                  &rate_error))
        return fail(rate_error);
    // The unit is frames per 1000 s, so the default of 70.086 frames a second is held as the whole
    // number 70086.
    o->rate = static_cast<int64_t>(per_kilosecond);
    // Looks only at a pace given on this command line; a display pace remembered in the settings
    // does not clash with --rate here. It needs both rate_given and given.pace to be set already.
    if (o->rate_given && o->given.pace == PaceMode::display)
        return fail("--rate is for --pace vga; --pace display takes the display's rate");
    if (!window_id.empty()) {
        char* end = nullptr;
        // strtoull reports overflow through errno and does not clear it on success, so an old
        // value would make a good number look bad.
        errno = 0;
        const unsigned long long id = std::strtoull(window_id.c_str(), &end, 0);
        // strtoull accepts a minus sign and wraps the value round, hence the look at the first
        // character. The test of *end refuses text with no digits or with something after them,
        // such as 12abc. Zero is refused because window_id uses it for no window.
        if (window_id[0] == '-' || *end || errno || id == 0 || id > 0xFFFFFFFFull)
            return fail("--window-id " + escape_for_message(window_id) +
                        ": expected an X window's number");
        o->window_id = id;
    }
    // Relies on window_id being stored above and on an accepted number never being 0.
    if (o->root && o->window_id) return fail("--root and --window-id cannot go together");
    if (!cycle.empty()) {
        char* end = nullptr;
        const double minutes = std::strtod(cycle.c_str(), &end);
        // strtod also takes exponents, hexadecimal, inf and nan; the search for letters refuses
        // them, so 1e3 fails although its value is in range. The negated range test fails for NaN
        // too. 0.5 passes and means 30 seconds.
        if (*end || !(minutes > 0 && minutes <= 100000) || cycle.find_first_of("eEnNxX") != std::string::npos)
            return fail("--cycle " + escape_for_message(cycle) + ": expected a number of minutes above 0");
        o->cycle_minutes = minutes;
        if (!o->save_keys.empty())
            return fail("--cycle and --save-keys cannot go together: a session is one run");
    }
    // A cycle above 0 can only come from --cycle. Tested before the player options are loaded, so
    // this clash is reported first even if loading would fail as well.
    if (o->cycle_minutes > 0 && (player_options.keys_option->count() > 0 ||
                                 player_options.open_option->count() > 0))
        return fail("--cycle and a session to replay cannot go together: a session is one run");
    if (std::string error; !load_player_options(player_options, &error)) return fail(error);
    // Whether the session can be written is found out now, not after the
    // session; a device, a FIFO or standard output is only opened at the end
    // (a FIFO's open waits for its reader).
    struct stat st;
    const std::string& path = o->save_keys;
    // An empty path normally means that no session is to be saved; only the count shows that the
    // option was given with an empty name.
    if (save_keys_option->count() > 0 && path.empty()) return fail("--save-keys needs a file name");
    // st is read only after stat has succeeded. A path that does not exist yet, or that is a
    // directory, is not direct and goes on to the trial opening.
    const bool direct =
        path == "-" || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
    if (!path.empty() && !direct) {
        AtomicFile probe;
        std::string error;
        if (!atomic_open(probe, path, &error)) return fail("--save-keys: " + error);
        // The trial file is given up at once, as only the success of the opening matters here.
        atomic_abandon(probe);
    }
    return -1;
}
