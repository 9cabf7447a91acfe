// The window's command line.
#pragma once

#include <cstdint>
#include <string>

#include "hosts/sdl/folders.h"
#include "hosts/sdl/settings.h"

struct WindowOptions {
    Settings given;          // what the command line said of the remembered settings
    int64_t rate = 0;        // frames per 1000 s (hosts/sdl/pacing.h)
    bool rate_given = false;
    std::string save_keys;   // --save-keys FILE, or ""
    FolderChoice folders = FolderChoice::current;
    // A screensaver's window to draw into (--window-id, -root,
    // $XSCREENSAVER_WINDOW), or 0.
    uint64_t window_id = 0;
    bool root = false;
    double cycle_minutes = 0;  // --cycle: Esc by itself this often; 0 never
};

// The help's footer: the keys, how a run ends, the files.
extern const char* const window_keys_help;

// Reads the command line into *options. Returns -1 when the program is to
// run, else the exit code to end with at once (0 after --help or --version,
// 2 for a malformed command line, said in one line on stderr).
int parse_window_options(int argc, char** argv, WindowOptions* options);
