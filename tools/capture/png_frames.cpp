#include "tools/capture/png_frames.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hosts/common/atomic_file.h"
#include "hosts/common/parameters.h"
#include "hosts/common/png_writer.h"

namespace {

constexpr int max_width = 20;  // digits of the largest frame number

// The pattern of the frames being written, in fixed buffers so that a
// signal handler can name the files again without allocating. Each frame
// is written to a temporary name beside its own, ".NAME.ribbonmelt-PID",
// and every one is renamed into place only when the whole run has
// succeeded: a run that ends any other way leaves the files that were there
// as they were.
struct Written {
    char before[PATH_MAX];
    char after[PATH_MAX];
    char temporary_before[PATH_MAX + 1];  // before, with '.' put before the file name
    char temporary_after[PATH_MAX + 32];  // after, with ".ribbonmelt-PID"
    int width;
    bool zero_pad;
    uint64_t first, every;
    std::atomic<uint64_t> count;  // frames first, first + every, ... written
};
Written written;
std::string pattern_text;
FramePattern pattern;

// Writes the name of a frame into out (at least 3 * PATH_MAX + max_width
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

constexpr size_t name_room = 3 * PATH_MAX + max_width + 64;

void temporary_name(uint64_t frame, char* out) {
    format_name(written.temporary_before, written.temporary_after, written.width,
                written.zero_pad, frame, out);
}

void remove_temporaries() {
    const uint64_t count = written.count.load();
    char name[name_room];
    for (uint64_t i = 0; i < count; ++i) {
        temporary_name(written.first + i * written.every, name);
        unlink(name);
    }
}

}  // namespace

bool parse_frame_pattern(const std::string& text, FramePattern* out, std::string* error) {
    auto refuse = [&](const std::string& why) {
        *error = "--png-frames " + escape_for_message(text) + ": " + why;
        return false;
    };
    if (text.find('\0') != std::string::npos) return refuse("a NUL byte is not allowed");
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
    char name[name_room];
    format_name(p.before.c_str(), p.after.c_str(), p.width, p.zero_pad, frame, name);
    return name;
}

bool png_frames_open(const std::string& text, uint64_t first_frame, uint64_t every,
                     std::string* error) {
    if (!parse_frame_pattern(text, &pattern, error)) return false;
    pattern_text = text;
    std::strcpy(written.before, pattern.before.c_str());
    std::strcpy(written.after, pattern.after.c_str());
    const size_t slash = pattern.before.find_last_of('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const std::string temporary_before =
        pattern.before.substr(0, base) + "." + pattern.before.substr(base);
    std::strcpy(written.temporary_before, temporary_before.c_str());
    const std::string marker = temporary_marker();
    std::snprintf(written.temporary_after, sizeof written.temporary_after, "%s%s",
                  pattern.after.c_str(), marker.c_str());
    written.width = pattern.width;
    written.zero_pad = pattern.zero_pad;
    written.first = first_frame;
    written.every = every;
    written.count = 0;
    // What a run that was killed left over this pattern goes first.
    remove_stale_temporaries(pattern.before.substr(0, base), pattern.before.substr(base),
                             pattern.after, true);
    // A temporary file beside the first frame's name, made and removed, shows
    // that the directory takes new files.
    AtomicFile probe;
    if (!atomic_open(probe, frame_file_name(pattern, first_frame), error)) return false;
    atomic_abandon(probe);
    return true;
}

bool png_frames_add(uint64_t frame, const uint8_t* video, const uint8_t (*dac)[3],
                    std::string* error) {
    const std::string name = frame_file_name(pattern, frame);
    struct stat st;
    const bool existed = lstat(name.c_str(), &st) == 0;
    if (existed && !S_ISREG(st.st_mode)) {
        *error = "cannot write " + name + ": " +
                 (S_ISLNK(st.st_mode) ? "a symbolic link, which frame files are not written through"
                                      : "not a regular file");
        return false;
    }
    char temporary[name_room];
    temporary_name(frame, temporary);
    // Counted first, so that a signal handler that runs as the file is made
    // still removes it.
    ++written.count;
    int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        // Left by an earlier process with this number, which has ended.
        unlink(temporary);
        fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (fd < 0) {
        *error = "cannot write " + name + ": " + std::strerror(errno);
        --written.count;
        return false;
    }
    if (existed) fchmod(fd, st.st_mode & 07777);
    FILE* out = fdopen(fd, "wb");
    bool ok = out != nullptr && encode_screen_png(out, video, dac);
    ok = out != nullptr && fflush(out) == 0 && !ferror(out) && ok;
    const int err = errno;
    if (out != nullptr ? fclose(out) != 0 : close(fd) != 0) ok = false;
    if (!ok) *error = "cannot write " + name + ": " + std::strerror(err != 0 ? err : EIO);
    return ok;
}

bool png_frames_finish(std::string* error) {
    if (written.count != 0) return true;
    *error = "nothing to record into " + pattern_text + ": the run ended before frame " +
             std::to_string(written.first);
    return false;
}

bool png_frames_place(std::string* error) {
    const uint64_t count = written.count.load();
    char temporary[name_room];
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t frame = written.first + i * written.every;
        temporary_name(frame, temporary);
        const std::string name = frame_file_name(pattern, frame);
        if (rename(temporary, name.c_str()) != 0) {
            *error = "cannot replace " + name + ": " + std::strerror(errno);
            return false;
        }
    }
    written.count = 0;
    return true;
}

void png_frames_abandon() {
    remove_temporaries();
    written.count = 0;
}

void png_frames_remove_after_signal() { remove_temporaries(); }
