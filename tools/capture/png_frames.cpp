#include "tools/capture/png_frames.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "hosts/common/atomic_file.h"
#include "hosts/common/png_writer.h"

namespace {

constexpr int max_width = 20;  // digits of the largest frame number

// The pattern of the frames being written, in fixed buffers so that a
// signal handler can name the files again without allocating.
struct Written {
    char before[PATH_MAX];
    char after[PATH_MAX];
    int width;
    bool zero_pad;
    uint64_t first, every;
    std::atomic<uint64_t> count;  // frames first, first + every, ... written
};
Written written;
std::string pattern_text;
FramePattern pattern;

// Writes the name of a frame into out (at least 2 * PATH_MAX + max_width
// bytes). Async-signal-safe.
void format_name(const char* before, const char* after, int width, bool zero_pad,
                 uint64_t frame, char* out) {
    char digits[max_width];
    int n = 0;
    do {
        digits[n++] = char('0' + frame % 10);
        frame /= 10;
    } while (frame != 0);
    size_t at = std::strlen(before);
    std::memcpy(out, before, at);
    for (int pad = n; pad < width; ++pad) out[at++] = zero_pad ? '0' : ' ';
    while (n > 0) out[at++] = digits[--n];
    std::strcpy(out + at, after);
}

void remove_written() {
    const uint64_t count = written.count.load();
    char name[2 * PATH_MAX + max_width];
    for (uint64_t i = 0; i < count; ++i) {
        format_name(written.before, written.after, written.width, written.zero_pad,
                    written.first + i * written.every, name);
        unlink(name);
    }
}

}  // namespace

bool parse_frame_pattern(const std::string& text, FramePattern* out, std::string* error) {
    auto refuse = [&](const std::string& why) {
        *error = "--png-frames " + text + ": " + why;
        return false;
    };
    FramePattern p;
    bool converted = false;
    std::string* part = &p.before;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '/' && converted) return refuse("the frame number must be in the file name");
        if (text[i] != '%') {
            *part += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            *part += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (j < text.size() && text[j] == '0') {
            p.zero_pad = true;
            ++j;
        }
        int width = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9' && width <= max_width)
            width = width * 10 + (text[j++] - '0');
        if (j >= text.size() || text[j] != 'd' || width > max_width)
            return refuse("the only conversion taken is %d (or %05d, width up to 20); write %% "
                          "for a percent sign");
        if (converted) return refuse("the pattern has more than one %d");
        converted = true;
        p.width = width;
        part = &p.after;
        i = j;
    }
    if (!converted) return refuse("the pattern needs a %d for the frame number, e.g. frame-%05d.png");
    if (p.before.size() >= PATH_MAX || p.after.size() >= PATH_MAX) return refuse("too long");
    *out = p;
    return true;
}

std::string frame_file_name(const FramePattern& p, uint64_t frame) {
    char name[2 * PATH_MAX + max_width];
    format_name(p.before.c_str(), p.after.c_str(), p.width, p.zero_pad, frame, name);
    return name;
}

bool png_frames_open(const std::string& text, uint64_t first_frame, uint64_t every,
                     std::string* error) {
    if (!parse_frame_pattern(text, &pattern, error)) return false;
    pattern_text = text;
    std::strcpy(written.before, pattern.before.c_str());
    std::strcpy(written.after, pattern.after.c_str());
    written.width = pattern.width;
    written.zero_pad = pattern.zero_pad;
    written.first = first_frame;
    written.every = every;
    written.count = 0;
    // A temporary file beside the first frame's name, made and removed, shows
    // that the directory takes new files.
    AtomicFile probe;
    if (!atomic_open(probe, frame_file_name(pattern, first_frame), error)) return false;
    atomic_abandon(probe);
    return true;
}

bool png_frames_add(uint64_t frame, const uint8_t* video, const uint8_t (*dac)[3],
                    std::string* error) {
    // Counted first, so that a signal handler that runs as the file is
    // renamed into place still removes it.
    ++written.count;
    if (write_screen_png(frame_file_name(pattern, frame), video, dac, error)) return true;
    --written.count;
    return false;
}

bool png_frames_finish(std::string* error) {
    if (written.count != 0) return true;
    *error = "nothing to record into " + pattern_text + ": the run ended before frame " +
             std::to_string(written.first);
    return false;
}

void png_frames_abandon() {
    remove_written();
    written.count = 0;
}

void png_frames_remove_after_signal() { remove_written(); }
