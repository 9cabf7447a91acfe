// The window's command line.
#pragma once

#include <cstdint>
#include <string>

#include "hosts/sdl/folders.h"

struct WindowOptions {
    bool fullscreen = false;
    int64_t rate = 0;        // frames per 1000 s (hosts/sdl/pacing.h)
    std::string save_keys;   // --save-keys FILE, or ""
    FolderChoice folders = FolderChoice::current;
};

// The help's footer: the keys, how a run ends, the files.
extern const char* const window_keys_help;

// Reads the command line into *options. Returns -1 when the program is to
// run, else the exit code to end with at once (0 after --help or --version,
// 2 for a malformed command line, said in one line on stderr).
int parse_window_options(int argc, char** argv, WindowOptions* options);
