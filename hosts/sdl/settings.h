// What the window remembers from one run to the next: its size and place,
// full screen, the scaling and the pace, as lines "name = value" in
// $XDG_CONFIG_HOME/ribbonmelt/settings.conf. Each is also an option, which
// wins over the file for that run.
#pragma once

#include <optional>
#include <string>

enum class ScaleMode { sharp, whole };
enum class AspectMode { four_three, square };
enum class PaceMode { vga, display };

struct WindowGeometry {
    int w = 0, h = 0;
    std::optional<int> x, y;  // unset: the window system places it
};

struct Settings {
    std::optional<int> w, h, x, y;
    std::optional<bool> fullscreen;
    std::optional<ScaleMode> scale;
    std::optional<AspectMode> aspect;
    std::optional<PaceMode> pace;
};

// Reads the file's text. A line that cannot be read makes the whole text
// count for nothing: returns false with "line N: what" in *error.
bool parse_settings(const std::string& text, Settings* settings, std::string* error);
std::string format_settings(const Settings& settings);

// The values as options spell them ("sharp", "4:3", "display"...), and back.
const char* scale_name(ScaleMode mode);
const char* aspect_name(AspectMode mode);
const char* pace_name(PaceMode mode);
bool parse_size(const std::string& text, int* w, int* h);        // "960x720"
bool parse_position(const std::string& text, int* x, int* y);    // "100,80", may be negative

// $XDG_CONFIG_HOME/ribbonmelt/settings.conf (an absolute XDG_CONFIG_HOME only,
// else ~/.config/...); "" without a home.
std::string settings_path();

// Reads the settings file. A missing file is no settings. A file that cannot
// be read or is broken is reported in *error (naming it) and gives no
// settings; *keep is then set, so that it is not written over.
Settings load_settings(const std::string& path, std::string* error, bool* keep);
// Writes the file (and its folder) whole; false with the reason in *error.
bool save_settings(const std::string& path, const Settings& settings, std::string* error);
