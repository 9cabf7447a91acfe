#include "tools/capture/webp_recorder.h"

#include <webp/encode.h>

#include <cerrno>
#include <cstring>

#include "hosts/common/dac_convert.h"
#include "machine/screen.h"
#include "tools/capture/work_pool.h"

namespace {

constexpr uint32_t longest = 0xffffff;  // ms a frame can last
// What the frames being coded may hold at once, their coders' work space
// included (about 40 bytes a pixel): large pictures are coded fewer at a time.
constexpr uint64_t coding_budget = uint64_t{512} << 20;

void put24(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 3; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void tag(std::vector<uint8_t>& b, const char* four) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(four[i]));
}

// The work space of one coder; each thread that codes has its own.
thread_local std::vector<uint32_t> argb;
thread_local std::vector<uint8_t> other;

// Codes width x height ARGB pixels losslessly; the VP8L chunk of the
// result goes to out. False when libwebp fails.
bool encode(const uint32_t* pixels, int width, int height, std::vector<uint8_t>& out) {
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture)) return false;
    config.lossless = 1;
    config.exact = 1;  // transparent pixels keep their values: all 0
    // The effort, measured on the melt minute and the ribbon's, and on
    // both enlarged: method 1 at quality 0 codes in a little over half the
    // processor time of method 4 at quality 25 for 2.4 % more bytes on the
    // melt minute (5 % on enlarged pictures); method 0 is faster still but
    // makes the ribbon minute a fifth larger.
    config.method = 1;
    config.quality = 0;
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    picture.argb = const_cast<uint32_t*>(pixels);
    picture.argb_stride = width;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    bool ok = WebPEncode(&config, &picture) != 0 && writer.size > 20;
    if (ok) out.assign(writer.mem + 12, writer.mem + writer.size);  // after RIFF....WEBP
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    return ok;
}

// The screen row shown on output row r.
int screen_row(const FrameShape& shape, int r, int from) {
    int y = from;
    while (y + 1 < screen_height && shape_row_start(shape, y + 1) <= r) ++y;
    return y;
}

void code(void* arg) {
    WebpFrame& f = *static_cast<WebpFrame*>(arg);
    const FrameShape& shape = f.rec->shape;
    const int scale = shape.scale;
    f.same = false;
    f.blend = false;
    f.failed = false;
    // The rectangle that changed colour, in screen pixels; all of it for the
    // first frame.
    int x0 = 0, x1 = screen_width, y0 = 0, y1 = screen_height;
    if (f.was) {
        x0 = screen_width, x1 = 0, y0 = screen_height, y1 = 0;
        for (int y = 0; y < screen_height; ++y) {
            const uint8_t* a = f.now + y * screen_width;
            const uint8_t* b = f.was + y * screen_width;
            int left = 0;
            while (left < screen_width && f.colours[a[left]] == f.was_colours[b[left]]) ++left;
            if (left == screen_width) continue;
            int right = screen_width;
            while (f.colours[a[right - 1]] == f.was_colours[b[right - 1]]) --right;
            if (y0 == screen_height) y0 = y;
            y1 = y + 1;
            if (left < x0) x0 = left;
            if (right > x1) x1 = right;
        }
        if (y0 >= y1) {  // one unchanged pixel, should the frame have to stand alone
            f.same = true;
            x0 = 0, x1 = 1, y0 = 0, y1 = 1;
        }
    }
    // In output pixels, from even coordinates (the format halves them).
    f.x = x0 * scale;
    f.y = shape_row_start(shape, y0);
    int right = f.same ? 1 : x1 * scale, bottom = f.same ? 1 : shape_row_start(shape, y1);
    f.x &= ~1;
    f.y &= ~1;
    f.width = right - f.x;
    f.height = bottom - f.y;
    const size_t pixels = size_t(f.width) * f.height;
    argb.resize(pixels);
    size_t unchanged = 0;
    other.assign(pixels, 0);  // 1 where the pixel shows what it showed
    int y = screen_row(shape, f.y, 0);
    for (int r = 0; r < f.height; ++r) {
        y = screen_row(shape, f.y + r, y);
        const uint8_t* a = f.now + y * screen_width;
        const uint8_t* b = f.was ? f.was + y * screen_width : nullptr;
        uint32_t* out = &argb[size_t(r) * f.width];
        uint8_t* keep = &other[size_t(r) * f.width];
        for (int c = 0; c < f.width; ++c) {
            int x = (f.x + c) / scale;
            out[c] = f.colours[a[x]];
            if (b && out[c] == f.was_colours[b[x]]) {
                keep[c] = 1;
                ++unchanged;
            }
        }
    }
    // Drawn over, or blended with the unchanged pixels transparent: mostly
    // unchanged (the ribbon) always pays for the transparency and mostly
    // changed (the melt) seldom does; in between, both are tried.
    const bool try_plain = f.same || unchanged * 2 <= pixels;
    const bool try_blend = !f.same && unchanged * 4 >= pixels;
    if (try_plain && !encode(argb.data(), f.width, f.height, f.bytes)) {
        f.failed = true;
        return;
    }
    if (!try_blend) return;
    for (size_t i = 0; i < pixels; ++i)
        if (other[i]) argb[i] = 0;
    thread_local std::vector<uint8_t> blended;
    if (!encode(argb.data(), f.width, f.height, blended)) {
        f.failed = true;
        return;
    }
    if (!try_plain || blended.size() < f.bytes.size()) {
        f.bytes.swap(blended);
        f.blend = true;
    }
}

bool fail(WebpRecorder& rec, const std::string& why) {
    if (!rec.failed) rec.why = why;
    rec.failed = true;
    return false;
}

bool put_bytes(WebpRecorder& rec, const std::vector<uint8_t>& bytes) {
    if (rec.failed) return false;
    if (std::fwrite(bytes.data(), 1, bytes.size(), rec.out) == bytes.size()) return true;
    return fail(rec, std::strerror(errno));
}

// Writes the held frame, lasting until end (ms).
bool write_held(WebpRecorder& rec, uint64_t end) {
    const WebpFrame& f = rec.holding;
    std::vector<uint8_t> b;
    tag(b, "ANMF");
    put32(b, uint32_t(16 + f.bytes.size()));
    put24(b, uint32_t(f.x / 2));
    put24(b, uint32_t(f.y / 2));
    put24(b, uint32_t(f.width - 1));
    put24(b, uint32_t(f.height - 1));
    put24(b, uint32_t(end - f.start));
    b.push_back(f.blend ? 0 : 2);  // blended, or drawn over; never disposed
    if (!put_bytes(rec, b) || !put_bytes(rec, f.bytes)) return false;
    rec.alpha = rec.alpha || f.blend;
    ++rec.frames;
    rec.held = false;
    return true;
}

// Writes the oldest frame handed out, once it is coded: the frame before
// it ends where it starts, unless it shows the same and is merged into it.
bool write_next(WebpRecorder& rec) {
    WebpFrame& f = rec.coding[rec.written++ % rec.coding.size()];
    work_wait(f.ticket);
    if (f.failed) return fail(rec, "WebP encoding failed");
    if (rec.held && f.same && f.start - rec.holding.start <= longest) return true;
    if (rec.held && !write_held(rec, f.start)) return false;
    rec.holding.x = f.x, rec.holding.y = f.y, rec.holding.width = f.width;
    rec.holding.height = f.height, rec.holding.blend = f.blend, rec.holding.start = f.start;
    rec.holding.bytes.swap(f.bytes);
    rec.held = true;
    return true;
}

void drain(WebpRecorder& rec) {
    while (rec.written < rec.posted) work_wait(rec.coding[rec.written++ % rec.coding.size()].ticket);
}

bool report(WebpRecorder& rec, std::string* error) {
    *error = "cannot write " + rec.file.target + ": " + rec.why;
    webp_abandon(rec);
    return false;
}

// The header, with the file's size and the alpha flag still to come.
std::vector<uint8_t> header(const WebpRecorder& rec) {
    std::vector<uint8_t> h;
    tag(h, "RIFF");
    put32(h, 0);
    tag(h, "WEBP");
    tag(h, "VP8X");
    put32(h, 10);
    h.push_back(0x02);  // animated
    put24(h, 0);
    put24(h, uint32_t(shape_width(rec.shape) - 1));
    put24(h, uint32_t(shape_height(rec.shape) - 1));
    tag(h, "ANIM");
    put32(h, 6);
    put32(h, 0xffffffffu);  // background: white, as browsers ignore it anyway
    h.push_back(0);
    h.push_back(0);  // loop for ever
    return h;
}

}  // namespace

uint64_t demo_milliseconds(uint64_t frames) {
    // frames / 70.086 s = frames * 1000000 / 70086 ms, rounded.
    constexpr uint64_t rate = uint64_t(vga_frames_per_kilosecond);
    return (frames * 2000000 + rate) / (2 * rate);
}

bool webp_open(WebpRecorder& rec, const std::string& path, const FrameShape& shape,
               uint64_t first_frame, std::string* error) {
    rec.shape = shape;
    rec.first_frame = first_frame;
    rec.window = work_window(uint64_t(shape_width(shape)) * shape_height(shape) * 40, coding_budget);
    rec.coding.resize(size_t(rec.window) + 1);
    rec.screens.resize(size_t(rec.window) + 2);
    rec.palettes.resize(size_t(rec.window) + 2);
    if (!atomic_open(rec.file, path, error)) return false;
    rec.out = atomic_spool_open(rec.file, error);
    if (!rec.out) return false;
    if (!put_bytes(rec, header(rec))) return report(rec, error);
    return true;
}

bool webp_add_frame(WebpRecorder& rec, uint64_t frame, const uint8_t* video,
                    const uint8_t (*dac)[3], std::string* error) {
    while (rec.posted - rec.written >= uint64_t(rec.window))
        if (!write_next(rec)) return report(rec, error);
    const uint64_t n = rec.posted;
    std::vector<uint8_t>& screen = rec.screens[n % rec.screens.size()];
    screen.assign(video, video + picture_bytes);
    std::array<uint32_t, 256>& colours = rec.palettes[n % rec.palettes.size()];
    for (int i = 0; i < 256; ++i)
        colours[size_t(i)] = 0xff000000u | uint32_t(dac_level_to_8bit(dac[i][0])) << 16 |
                             uint32_t(dac_level_to_8bit(dac[i][1])) << 8 |
                             dac_level_to_8bit(dac[i][2]);
    WebpFrame& f = rec.coding[n % rec.coding.size()];
    f.rec = &rec;
    f.now = screen.data();
    f.colours = colours.data();
    f.was = n > 0 ? rec.screens[(n - 1) % rec.screens.size()].data() : nullptr;
    f.was_colours = n > 0 ? rec.palettes[(n - 1) % rec.palettes.size()].data() : nullptr;
    f.start = demo_milliseconds(frame - rec.first_frame);
    ++rec.posted;
    f.ticket = work_post(code, &f);
    return true;
}

bool webp_finish(WebpRecorder& rec, uint64_t last_frame, std::string* error) {
    if (rec.posted == 0) {
        *error = "nothing to record into " + rec.file.target + ": the run showed " +
                 std::to_string(last_frame) + " frames, fewer than --from " +
                 std::to_string(rec.first_frame);
        webp_abandon(rec);
        return false;
    }
    while (rec.written < rec.posted)
        if (!write_next(rec)) return report(rec, error);
    const uint64_t end = demo_milliseconds(last_frame + 1 - rec.first_frame);
    if (rec.held && end - rec.holding.start > longest)
        return fail(rec, "a frame lasts longer than WebP can say"), report(rec, error);
    if (!write_held(rec, end)) return report(rec, error);
    long size = std::ftell(rec.out);
    if (size < 0 || uint64_t(size) - 8 > 0xfffffffeu)
        return fail(rec, size < 0 ? std::strerror(errno) : "larger than a WebP file can be"),
               report(rec, error);
    std::vector<uint8_t> riff_size, flags;
    put32(riff_size, uint32_t(size - 8));
    flags.push_back(uint8_t(0x02 | (rec.alpha ? 0x10 : 0)));
    bool ok = std::fseek(rec.out, 4, SEEK_SET) == 0 && put_bytes(rec, riff_size) &&
              std::fseek(rec.out, 20, SEEK_SET) == 0 && put_bytes(rec, flags) &&
              std::fseek(rec.out, 0, SEEK_END) == 0;
    if (!atomic_spool_close(rec.file, rec.out, ok) || !ok) ok = fail(rec, std::strerror(errno));
    rec.out = nullptr;
    if (!ok) return report(rec, error);
    return atomic_commit(rec.file, error);
}

void webp_abandon(WebpRecorder& rec) {
    drain(rec);
    atomic_spool_close(rec.file, rec.out, false);
    rec.out = nullptr;
    atomic_abandon(rec.file);
}
