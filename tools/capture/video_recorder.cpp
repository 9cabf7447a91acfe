#include "tools/capture/video_recorder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "hosts/common/png_writer.h"
#include "machine/screen.h"

extern char** environ;

namespace {

struct Codec {
    const char* container;  // ffmpeg's muxer
    std::vector<const char*> lossy, lossless;
    bool indexed = false;  // fed 8-bit pixels and the DAC as palette, always lossless
};

// Lossy coding converts to 4:2:0 with the BT.709 matrix and says so in the
// stream; each colour sample is the mean of its 2 x 2 pixels (the area
// filter), so that at an even --scale it is exactly its screen pixel's
// colour. The quality is set for the melt, whose every pixel changes every
// frame: H.264 at crf 10 tuned for fidelity and VP9 at crf 20 keep it at
// 38 dB and more at the default size. Every encoder runs on a fixed number of threads (the machine's
// processor count would otherwise change the bytes), and -threads 4 where
// the speed matters.
#define BT709 "-vf", "scale=out_color_matrix=bt709:out_range=tv:flags=area,format=yuv420p", \
              "-colorspace", \
              "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"

const Codec* codec_for(const std::string& path) {
    static const Codec mp4{"mp4",
                           {"-c:v", "libx264", "-crf", "10", "-tune", "psnr", BT709, "-threads", "4",
                            "-movflags", "+faststart"},
                           {"-c:v", "libx264rgb", "-qp", "0", "-pix_fmt", "rgb24", "-threads", "4",
                            "-movflags", "+faststart"}};
    static const Codec webm{"webm",
                            {"-c:v", "libvpx-vp9", "-crf", "20", "-b:v", "0", BT709, "-deadline",
                             "good", "-cpu-used", "4", "-row-mt", "1", "-threads", "4"},
                            // Speed settings change only the size of a lossless stream;
                            // the realtime deadline adapts to the machine's speed.
                            {"-c:v", "libvpx-vp9", "-lossless", "1", "-pix_fmt", "gbrp",
                             "-deadline", "good", "-cpu-used", "5", "-row-mt", "1", "-threads",
                             "4"}};
    static const Codec mkv{"matroska",
                           {"-c:v", "libx264", "-crf", "10", "-tune", "psnr", BT709, "-threads", "4"},
                           {"-c:v", "ffv1", "-pix_fmt", "bgr0", "-threads", "1"}};
    static const Codec avi{"avi", {"-c:v", "zmbv", "-threads", "1"}, {}, true};
    size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return nullptr;
    const char* ext = path.c_str() + dot;
    if (strcasecmp(ext, ".mp4") == 0) return &mp4;
    if (strcasecmp(ext, ".webm") == 0) return &webm;
    if (strcasecmp(ext, ".mkv") == 0) return &mkv;
    if (strcasecmp(ext, ".avi") == 0) return &avi;
    return nullptr;
}

// The last non-empty line ffmpeg wrote to its standard error.
std::string last_message(FILE* messages) {
    std::string last;
    if (!messages) return last;
    rewind(messages);
    char line[1024];
    while (fgets(line, sizeof line, messages)) {
        std::string s = line;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
            s.pop_back();
        if (!s.empty()) last = s;
    }
    return last;
}

// The name ffmpeg writes a target written in place by: its descriptor 3,
// a temporary file.
const std::string spool_name = "/dev/fd/3";

// Waits for ffmpeg; true when it exited with status 0.
bool wait_ffmpeg(VideoRecorder& rec, std::string* why) {
    if (rec.pipe_fd >= 0) close(rec.pipe_fd);
    rec.pipe_fd = -1;
    int status = 0;
    pid_t got;
    do got = waitpid(rec.pid, &status, 0);
    while (got < 0 && errno == EINTR);
    rec.pid = -1;
    if (got >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::string message = last_message(rec.messages);
    // ffmpeg knows the file by its temporary name only.
    const std::string& known_as = rec.spool ? spool_name : rec.file.temporary;
    for (size_t at; !known_as.empty() && (at = message.find(known_as)) != std::string::npos;)
        message.replace(at, known_as.size(), rec.file.target);
    if (!message.empty())
        *why = "ffmpeg: " + message;
    else if (got >= 0 && WIFEXITED(status))
        *why = "ffmpeg failed with exit status " + std::to_string(WEXITSTATUS(status));
    else
        *why = "ffmpeg did not finish";
    return false;
}

}  // namespace

std::string find_ffmpeg() {
    const char* path = std::getenv("PATH");
    if (!path) return "";
    std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/ffmpeg";
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

FrameShape video_shape(const FrameShape& asked, bool scale_given, bool lossless) {
    return scale_given || lossless ? asked : lossy_video_shape;
}

const char* video_container(const std::string& path) {
    const Codec* codec = codec_for(path);
    return codec ? codec->container : nullptr;
}

bool video_open(VideoRecorder& rec, const std::string& ffmpeg, const std::string& path,
                const FrameShape& shape, uint64_t every, bool lossless, std::string* error) {
    rec.shape = shape;
    const Codec* codec = codec_for(path);
    if (!codec) {
        *error = "--video " + path + ": the name must end in .mp4, .webm, .mkv or .avi";
        return false;
    }
    rec.indexed = codec->indexed;
    rec.lossless = lossless || codec->indexed;
    if (!atomic_open(rec.file, path, error)) return false;
    rec.opened = true;
    // ffmpeg writes a temporary file by name (our handle only keeps the name
    // taken). A device, FIFO or standard output cannot be sought, and every
    // container goes back at its end (the MP4 index, the Matroska cues and
    // duration): for one, ffmpeg writes the anonymous file of
    // atomic_spool_open by its descriptor, copied there once complete, as
    // the tool's own recordings do, so that it gets the bytes a file gets.
    const bool direct = atomic_direct(rec.file);
    if (!direct) {
        fclose(rec.file.stream);
        rec.file.stream = nullptr;
    } else if (!(rec.spool = atomic_spool_open(rec.file, error))) {
        rec.opened = false;  // abandoned
        video_abandon(rec);
        return false;
    }

    std::string size = std::to_string(shape_width(shape)) + "x" + std::to_string(shape_height(shape));
    std::string rate = std::to_string(vga_frames_per_kilosecond) + "/" + std::to_string(1000 * every);
    // The same frames give the same bytes: no dates, names or versions in
    // the file, and no threads that depend on the machine.
    std::vector<const char*> args = {ffmpeg.c_str(), "-hide_banner", "-nostdin", "-loglevel",
                                     "error", "-y", "-filter_threads", "1", "-f", "rawvideo",
                                     "-pix_fmt", rec.indexed ? "pal8" : "rgb24", "-s",
                                     size.c_str(), "-framerate", rate.c_str(), "-i", "pipe:0"};
    for (const char* a : lossless && !codec->indexed ? codec->lossless : codec->lossy)
        args.push_back(a);
    for (const char* a : {"-map_metadata", "-1", "-fflags", "+bitexact", "-flags:v", "+bitexact",
                          "-r", rate.c_str(), "-aspect", "4:3", "-f"})
        args.push_back(a);
    args.push_back(codec->container);
    args.push_back(direct ? spool_name.c_str() : rec.file.temporary.c_str());
    args.push_back(nullptr);

    int fds[2];
    rec.messages = tmpfile();
    if (rec.messages) fcntl(fileno(rec.messages), F_SETFD, FD_CLOEXEC);
    if (!rec.messages || pipe2(fds, O_CLOEXEC) != 0) {
        *error = "cannot start ffmpeg: " + std::string(std::strerror(errno));
        video_abandon(rec);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(rec.messages), 2);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // The program's redirected standard output must not reach ffmpeg.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (direct) posix_spawn_file_actions_adddup2(&actions, fileno(rec.spool), 3);
    int rc = posix_spawn(&rec.pid, ffmpeg.c_str(), &actions, nullptr,
                         const_cast<char* const*>(args.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    rec.pipe_fd = fds[1];
    if (rc != 0) {
        rec.pid = -1;
        *error = "cannot start " + ffmpeg + ": " + std::strerror(rc);
        video_abandon(rec);
        return false;
    }
    return true;
}

bool video_add_frame(VideoRecorder& rec, const uint8_t* video, const uint8_t (*dac)[3]) {
    if (rec.write_failed) return false;
    uint8_t colours[256][3];
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) colours[i][c] = dac_level_to_8bit(dac[i][c]);
    shape_picture(rec.shape, video, &rec.picture);
    if (rec.indexed) {
        // The pixels as they are, then the palette as ffmpeg keeps one: 256
        // entries of 32 bits 0xAARRGGBB, least significant byte first.
        rec.rgb = rec.picture;
        for (int i = 0; i < 256; ++i)
            for (uint8_t b : {colours[i][2], colours[i][1], colours[i][0], uint8_t(0xff)})
                rec.rgb.push_back(b);
    } else {
        rec.rgb.resize(rec.picture.size() * 3);
        uint8_t* out = rec.rgb.data();
        for (uint8_t index : rec.picture) {
            std::memcpy(out, colours[index], 3);
            out += 3;
        }
    }
    const uint8_t* data = rec.rgb.data();
    size_t left = rec.rgb.size();
    while (left > 0) {
        ssize_t n = write(rec.pipe_fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            rec.write_failed = true;
            return false;
        }
        data += n;
        left -= size_t(n);
    }
    ++rec.frames;
    return true;
}

bool video_finish(VideoRecorder& rec, std::string* error) {
    std::string why;
    bool ok = wait_ffmpeg(rec, &why);
    if (ok && rec.write_failed) {
        ok = false;
        why = "ffmpeg stopped taking frames";
    }
    if (ok && rec.frames == 0) {
        ok = false;
        why = "no frames were recorded";
    }
    if (ok && rec.spool) {
        ok = atomic_spool_close(rec.file, rec.spool, true);
        rec.spool = nullptr;
        if (!ok) why = std::strerror(errno);
    }
    if (!ok) {
        *error = "cannot write " + rec.file.target + ": " + why;
        video_abandon(rec);
        return false;
    }
    if (rec.messages) fclose(rec.messages);
    rec.messages = nullptr;
    rec.opened = false;
    return atomic_commit(rec.file, error);
}

void video_abandon(VideoRecorder& rec) {
    if (rec.pid > 0) {
        std::string why;
        wait_ffmpeg(rec, &why);  // closing the pipe ends ffmpeg's input
    }
    if (rec.pipe_fd >= 0) close(rec.pipe_fd);
    rec.pipe_fd = -1;
    if (rec.messages) fclose(rec.messages);
    rec.messages = nullptr;
    if (rec.spool) atomic_spool_close(rec.file, rec.spool, false);
    rec.spool = nullptr;
    if (rec.opened) atomic_abandon(rec.file);
    rec.opened = false;
}
