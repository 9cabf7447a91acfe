/*
 * Turns the window's settings into lines of text and back, and moves that text between a file and
 * a Settings. Loading checks the file, reads it and parses it; saving formats the values, makes
 * the folder and writes the file. An unset optional stands for a name that the file does not give.
 * The name functions spell the values just as parse_settings accepts them, so both sides must
 * change together. A caller should heed the keep flag from load_settings before saving to the same
 * path.
 */
#include "hosts/sdl/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "hosts/common/atomic_file.h"
#include "hosts/sdl/folders.h"

namespace {

// The largest window side or offset taken: beyond any display.
constexpr long geometry_limit = 100000;

// Takes digits only, after a minus where allowed, so "+5", "5 " and a lone "-" are refused. Seven
// characters are enough for "-100000" and keep strtol far from overflow; "1000000" passes that
// test but fails the limit. *value is written only on success.
bool parse_int(const std::string& text, bool negative_allowed, int* value) {
    if (text.empty() || text.size() > 7) return false;
    size_t i = 0;
    if (negative_allowed && text[0] == '-') i = 1;
    if (i == text.size()) return false;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return false;
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > geometry_limit || v < -geometry_limit) return false;
    *value = static_cast<int>(v);
    return true;
}

// The carriage return is included so that files with CRLF line ends read the same.
std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

}  // namespace

const char* scale_name(ScaleMode mode) { return mode == ScaleMode::whole ? "whole" : "sharp"; }
const char* aspect_name(AspectMode mode) {
    return mode == AspectMode::square ? "square" : "4:3";
}
const char* pace_name(PaceMode mode) { return mode == PaceMode::display ? "display" : "vga"; }

// Splits at the first x: a second one lands in the height and fails as a non-digit. *w may already
// be written when the height is refused, so callers should use the results only on true.
bool parse_size(const std::string& text, int* w, int* h) {
    size_t x = text.find('x');
    return x != std::string::npos && parse_int(text.substr(0, x), false, w) &&
           parse_int(text.substr(x + 1), false, h) && *w > 0 && *h > 0;
}

// Unlike a size, either number may be zero or negative: "100,-80" gives 100 and -80.
bool parse_position(const std::string& text, int* x, int* y) {
    size_t comma = text.find(',');
    return comma != std::string::npos && parse_int(text.substr(0, comma), true, x) &&
           parse_int(text.substr(comma + 1), true, y);
}

bool parse_settings(const std::string& text, Settings* out, std::string* error) {
    // Filled apart from *out, which therefore stays untouched when a later line is bad.
    Settings s;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Counted before blank lines and comments are skipped, so the number in a message matches
        // the file.
        ++number;
        line = trim(line);
        // A # starts a comment only at the head of a line. In "scale = whole # big" it belongs to
        // the value, which is then refused.
        if (line.empty() || line[0] == '#') continue;
        const std::string at = "line " + std::to_string(number) + ": ";
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            *error = at + "expected NAME = VALUE";
            return false;
        }
        const std::string name = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        bool ok = true;
        int a = 0, b = 0;
        if (name == "size") {
            ok = parse_size(value, &a, &b);
            // A name given twice is no error: the later line wins.
            if (ok) s.w = a, s.h = b;
        } else if (name == "position") {
            ok = parse_position(value, &a, &b);
            if (ok) s.x = a, s.y = b;
        } else if (name == "fullscreen") {
            ok = value == "yes" || value == "no";
            if (ok) s.fullscreen = value == "yes";
        } else if (name == "scale") {
            ok = value == "sharp" || value == "whole";
            if (ok) s.scale = value == "whole" ? ScaleMode::whole : ScaleMode::sharp;
        } else if (name == "aspect") {
            ok = value == "4:3" || value == "square";
            if (ok) s.aspect = value == "square" ? AspectMode::square : AspectMode::four_three;
        } else if (name == "pace") {
            ok = value == "vga" || value == "display";
            if (ok) s.pace = value == "display" ? PaceMode::display : PaceMode::vga;
        } else {
            *error = at + "unknown setting '" + name + "'";
            return false;
        }
        if (!ok) {
            *error = at + "'" + value + "' is not a value for " + name;
            return false;
        }
    }
    *out = s;
    return true;
}

// Writes only what is set. Size and position need both of their numbers, since the parser has no
// way to take half a pair.
std::string format_settings(const Settings& s) {
    std::string text = "# ribbonmelt's window as it was last closed; each is also an option\n";
    if (s.w && s.h) text += "size = " + std::to_string(*s.w) + "x" + std::to_string(*s.h) + "\n";
    if (s.x && s.y)
        text += "position = " + std::to_string(*s.x) + "," + std::to_string(*s.y) + "\n";
    if (s.fullscreen) text += std::string("fullscreen = ") + (*s.fullscreen ? "yes" : "no") + "\n";
    if (s.scale) text += std::string("scale = ") + scale_name(*s.scale) + "\n";
    if (s.aspect) text += std::string("aspect = ") + aspect_name(*s.aspect) + "\n";
    if (s.pace) text += std::string("pace = ") + pace_name(*s.pace) + "\n";
    return text;
}

std::string settings_path() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/ribbonmelt/settings.conf";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.config/ribbonmelt/settings.conf";
    // load_settings takes this empty path as no settings, without an error.
    return "";
}

Settings load_settings(const std::string& path, std::string* error, bool* keep) {
    error->clear();
    *keep = false;
    Settings s;
    if (path.empty()) return s;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // Only a file that does not exist counts as a plain absence. Other failures, such as a
        // folder that may not be searched, set *keep, because a file may be there all the same.
        if (errno == ENOENT) return s;
        *error = "cannot read the settings " + shown_path(path) + ": " + std::strerror(errno);
        *keep = true;
        return s;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text;
    // Text is taken only from a regular file of at most 65536 bytes. The test below repeats the
    // conditions to choose the message, naming a wrong kind of file before a wrong size.
    if (S_ISREG(st.st_mode) && in && st.st_size <= 65536)
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!S_ISREG(st.st_mode) || !in || st.st_size > 65536) {
        *error = "cannot read the settings " + shown_path(path) +
                 (!S_ISREG(st.st_mode) ? ": not a file"
                  : st.st_size > 65536 ? ": too large"
                                       : std::string(": ") + std::strerror(errno));
        *keep = true;
        return s;
    }
    std::string why;
    if (!parse_settings(text, &s, &why)) {
        *error = "the settings " + shown_path(path) + " are broken (" + why + ")";
        *keep = true;
        return Settings{};
    }
    return s;
}

bool save_settings(const std::string& path, const Settings& settings, std::string* error) {
    // The folder is all before the last slash: "/a/b/settings.conf" makes "/a/b". A bare name or a
    // file right under the root has no folder to make.
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_folder(path.substr(0, slash), error))
        return false;
    const std::string text = format_settings(settings);
    return write_file_atomically(path, text.data(), text.size(), error);
}
