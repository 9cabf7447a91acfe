#include "tools/capture/gif_recorder.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "hosts/common/png_writer.h"
#include "machine/screen.h"
#include "tools/capture/gif_lzw.h"
#include "tools/capture/work_pool.h"

namespace {

// What the images being coded may hold at once.
constexpr uint64_t coding_budget = uint64_t{256} << 20;

// The colours one image can write: the global table, or a local one.
struct Table {
    bool local = false;
    int bits = 8;            // 2^bits entries
    int key = -1;            // the transparent entry, -1 for none
    int16_t index[256];      // entry of each DAC colour, -1 where it has none
    uint8_t colour[256];     // DAC colour of each entry (local tables)
    int count = 0;
};

// The part of the screen an image covers, in screen pixels.
struct Rect {
    int x0, x1, y0, y1;
    bool unchanged;  // nothing changed: one pixel is stored
};

void put16(std::vector<uint8_t>& out, unsigned v) {
    out.push_back(uint8_t(v & 0xff));
    out.push_back(uint8_t(v >> 8));
}

bool put(GifRecorder& rec, const std::vector<uint8_t>& bytes, std::string* error) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), rec.out) == bytes.size()) return true;
    *error = "cannot write " + rec.file.target + ": " + std::strerror(errno);
    return false;
}

void put_table(GifRecorder& rec, std::vector<uint8_t>& out) {
    for (int s = 0; s < 256; ++s)
        for (int c = 0; c < 3; ++c)
            out.push_back(s < rec.slots ? rec.colours[rec.colour_of_slot[s]][c] : 0);
}

bool write_header(GifRecorder& rec, const uint8_t (*dac)[3], std::string* error) {
    // Indices of the same colour are one colour to the GIF.
    for (int i = 0; i < 256; ++i) {
        for (int c = 0; c < 3; ++c) rec.colours[i][c] = dac_level_to_8bit(dac[i][c]);
        rec.canonical[i] = uint8_t(i);
        for (int j = 0; j < i; ++j)
            if (std::memcmp(rec.colours[i], rec.colours[j], 3) == 0) {
                rec.canonical[i] = uint8_t(j);
                break;
            }
        rec.slot[i] = -1;
    }
    // Where the file can be rewritten, the table's entries are given out as
    // colours first appear and the table is written at the end; otherwise
    // entry i is colour i.
    rec.slots = 0;
    rec.unslotted = 0;
    long start = std::ftell(rec.out);
    rec.deferred_table = start >= 0 && std::fseek(rec.out, start, SEEK_SET) == 0;
    rec.table_at = start + 13;
    if (!rec.deferred_table)
        for (int i = 0; i < 256; ++i) {
            rec.slot[i] = int16_t(i);
            rec.colour_of_slot[rec.slots++] = uint8_t(i);
        }
    else
        for (int i = 0; i < 256; ++i) rec.unslotted += rec.canonical[i] == i;
    std::vector<uint8_t> h = {'G', 'I', 'F', '8', '9', 'a'};
    put16(h, unsigned(shape_width(rec.shape)));
    put16(h, unsigned(shape_height(rec.shape)));
    h.push_back(0xf7);  // a global table of 256 colours, 8 bits each
    h.push_back(0);     // background
    h.push_back(0);     // square pixels
    put_table(rec, h);
    // Loop for ever.
    static const char loop[] = "\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00";
    h.insert(h.end(), loop, loop + sizeof loop - 1);
    return put(rec, h, error);
}

int bits_for(int values) {
    int bits = 2;  // the least code size there is
    while ((1 << bits) < values) ++bits;
    return bits;
}

// The global table as it is at the image; transparent at entry key (-1: none).
void make_global(const int16_t* slot, Table& t, int key, int highest) {
    t = Table{};
    for (int i = 0; i < 256; ++i) t.index[i] = slot[i];
    t.key = key;
    t.bits = bits_for((key > highest ? key : highest) + 1);
}

// A local table of the colours marked in used, and a transparent entry
// after them when keyed. False when it would not be smaller than 256.
bool make_local(Table& t, const bool* used, bool keyed) {
    t = Table{};
    t.local = true;
    for (int i = 0; i < 256; ++i) {
        t.index[i] = -1;
        if (used[i]) {
            t.index[i] = int16_t(t.count);
            t.colour[t.count++] = uint8_t(i);
        }
    }
    int entries = t.count + (keyed ? 1 : 0);
    if (entries > 128) return false;
    if (keyed) t.key = t.count;
    t.bits = bits_for(entries);
    return true;
}

// The work space of one coder: each thread that codes images has its own.
struct Work {
    std::vector<uint8_t> first, second;  // the pixels to code, and their alternatives
    std::vector<uint8_t> coded;          // one way of storing the image
    std::vector<uint8_t> row_first, row_second;
};
thread_local Work work;

// Codes the image one way into work.coded: its control block, descriptor,
// table and data. False when it would come to more than limit bytes.
bool code_image(const GifImage& image, const Rect& r, const Table& t, size_t limit) {
    const uint8_t* now = image.now;
    const uint8_t* was = image.was;
    const GifRecorder& rec = *image.rec;
    const FrameShape& shape = rec.shape;
    int ox = r.x0 * shape.scale, ow = (r.x1 - r.x0) * shape.scale;
    int oy = shape_row_start(shape, r.y0);
    int oh = shape_row_start(shape, r.y1) - oy;
    if (r.unchanged) ow = oh = 1;

    std::vector<uint8_t>& out = work.coded;
    out.clear();
    for (uint8_t b : {0x21, 0xf9, 0x04}) out.push_back(b);
    out.push_back(uint8_t(1 << 2 | (t.key >= 0 ? 1 : 0)));  // drawn over, kept
    put16(out, unsigned(image.delay));
    out.push_back(uint8_t(t.key >= 0 ? t.key : 0));
    out.push_back(0);
    out.push_back(0x2c);
    put16(out, unsigned(ox));
    put16(out, unsigned(oy));
    put16(out, unsigned(ow));
    put16(out, unsigned(oh));
    out.push_back(uint8_t(t.local ? 0x80 | (t.bits - 1) : 0));
    if (t.local)
        for (int i = 0; i < 1 << t.bits; ++i)
            for (int c = 0; c < 3; ++c) out.push_back(i < t.count ? rec.colours[t.colour[i]][c] : 0);
    if (out.size() >= limit) return false;

    // Without transparency every pixel has one value, and both lists are one.
    const bool keyed = t.key >= 0;
    size_t pixels = size_t(ow) * oh;
    work.first.resize(pixels);
    if (keyed) work.second.resize(pixels);
    uint8_t* first = work.first.data();
    uint8_t* second = keyed ? work.second.data() : first;
    if (r.unchanged) {
        first[0] = second[0] = uint8_t(t.index[now[0]]);
    } else {
        work.row_first.resize(screen_width);
        work.row_second.resize(screen_width);
        uint8_t* out_first = first;
        uint8_t* out_second = second;
        for (int y = r.y0; y < r.y1; ++y) {
            const uint8_t* a = now + y * screen_width;
            const uint8_t* b = was + y * screen_width;
            if (keyed) {
                for (int x = r.x0; x < r.x1; ++x) {
                    int16_t own = t.index[a[x]];
                    if (a[x] == b[x]) {
                        // Unchanged: transparent, or its own colour if the table has it.
                        work.row_first[x] = uint8_t(t.key);
                        work.row_second[x] = own >= 0 ? uint8_t(own) : uint8_t(t.key);
                    } else {
                        work.row_first[x] = work.row_second[x] = uint8_t(own);
                    }
                }
            } else {
                for (int x = r.x0; x < r.x1; ++x) work.row_first[x] = uint8_t(t.index[a[x]]);
            }
            int rows = shape_row_start(shape, y + 1) - shape_row_start(shape, y);
            shape_expand_row(shape, work.row_first.data(), r.x0, r.x1, out_first);
            for (int k = 1; k < rows; ++k) std::memcpy(out_first + size_t(k) * ow, out_first, ow);
            out_first += size_t(rows) * ow;
            if (keyed) {
                shape_expand_row(shape, work.row_second.data(), r.x0, r.x1, out_second);
                for (int k = 1; k < rows; ++k)
                    std::memcpy(out_second + size_t(k) * ow, out_second, ow);
                out_second += size_t(rows) * ow;
            }
        }
    }
    return gif_lzw_encode(first, second, pixels, t.bits, limit, &out);
}

// Codes one image the cheapest way into its bytes. Depends on the image's
// inputs alone, so it may run on any processor.
void code(void* arg) {
    GifImage& image = *static_cast<GifImage*>(arg);
    // The rectangle that changed; all of it for the first image.
    const uint8_t* now = image.now;
    const uint8_t* was = image.was;
    const bool first = image.first;
    Rect r{0, screen_width, 0, screen_height, false};
    if (!first) {
        r = Rect{screen_width, 0, screen_height, 0, false};
        for (int y = 0; y < screen_height; ++y) {
            const uint8_t* a = now + y * screen_width;
            const uint8_t* b = was + y * screen_width;
            if (std::memcmp(a, b, screen_width) == 0) continue;
            if (r.y0 == screen_height) r.y0 = y;
            r.y1 = y + 1;
            int left = 0;
            while (a[left] == b[left]) ++left;
            int right = screen_width;
            while (a[right - 1] == b[right - 1]) --right;
            if (left < r.x0) r.x0 = left;
            if (right > r.x1) r.x1 = right;
        }
    }
    if (r.y0 >= r.y1) r = Rect{0, 1, 0, 1, true};

    // The colours in the rectangle, and those of the pixels that changed
    // (every colour there has its entry by now: see store_frame).
    bool all[256] = {}, changed[256] = {};
    bool some_same = false;
    for (int y = r.y0; y < r.y1; ++y)
        for (int x = r.x0; x < r.x1; ++x) {
            int i = y * screen_width + x;
            all[now[i]] = true;
            if (first || now[i] != was[i])
                changed[now[i]] = true;
            else
                some_same = true;
        }
    int highest_all = 0, highest_changed = 0;
    bool slot_used[256] = {};
    for (int c = 0; c < 256; ++c) {
        if (!all[c]) continue;
        int s = image.slot[c];
        if (s > highest_all) highest_all = s;
        if (changed[c]) {
            slot_used[s] = true;
            if (s > highest_changed) highest_changed = s;
        }
    }
    int key = -1;
    if (!first && !r.unchanged && some_same)
        for (int s = 0; s < 256 && key < 0; ++s)
            if (!slot_used[s]) key = s;

    // The ways most likely to be smallest first, so that the others can
    // give up as soon as they are larger. A local table only pays for
    // itself with shorter codes.
    Table t;
    int global_bits = 8;
    image.bytes.clear();
    auto consider = [&] {
        size_t limit = image.bytes.empty() ? SIZE_MAX : image.bytes.size();
        if (code_image(image, r, t, limit)) image.bytes.swap(work.coded);
    };
    if (key >= 0) {
        make_global(image.slot, t, key, highest_changed);
        global_bits = t.bits;
        consider();
        if (make_local(t, changed, true) && t.bits < global_bits) consider();
    }
    make_global(image.slot, t, -1, highest_all);
    global_bits = t.bits;
    consider();
    if (!r.unchanged && make_local(t, all, false) && t.bits < global_bits) consider();
}

// The first pixel of a row that differs, screen_width when none does; and
// one past the last. Eight pixels are compared at a time.
int changed_from(const uint8_t* a, const uint8_t* b) {
    int x = 0;
    for (uint64_t u, v; x + 8 <= screen_width; x += 8) {
        std::memcpy(&u, a + x, 8);
        std::memcpy(&v, b + x, 8);
        if (u != v) break;
    }
    while (x < screen_width && a[x] == b[x]) ++x;
    return x;
}
int changed_until(const uint8_t* a, const uint8_t* b) {
    int x = screen_width;
    for (uint64_t u, v; x >= 8; x -= 8) {
        std::memcpy(&u, a + x - 8, 8);
        std::memcpy(&v, b + x - 8, 8);
        if (u != v) break;
    }
    while (x > 0 && a[x - 1] == b[x - 1]) --x;
    return x;
}

// Keeps the frame for the next image in canonical indices, and gives the
// colours it shows for the first time the next entries of the global table,
// in the order of their indices. Every pixel outside an image's rectangle
// is as the frame before showed it, so a colour without an entry can only
// be inside the rectangle: the entries come out as if given while coding.
// Pixels of the screen that show what they showed at the frame before are
// that frame's pixels, colours and all (every one of them has its entry),
// so only the stretch of each row from its first to its last changed pixel
// is looked up: this runs on the one thread that hands the images out, for
// every frame.
void store_frame(GifRecorder& rec, const uint8_t* video) {
    const uint64_t n = rec.stored++;
    std::vector<uint8_t>& frame = rec.frames[n % rec.frames.size()];
    frame.resize(picture_bytes);
    const uint8_t* before = n > 0 ? rec.frames[(n - 1) % rec.frames.size()].data() : nullptr;
    rec.last_video.resize(picture_bytes);
    bool present[256] = {};
    for (int y = 0; y < screen_height; ++y) {
        const uint8_t* in = video + y * screen_width;
        uint8_t* out = frame.data() + y * screen_width;
        uint8_t* seen = rec.last_video.data() + y * screen_width;
        int left = 0, right = screen_width;
        if (before) {
            std::memcpy(out, before + y * screen_width, screen_width);
            left = changed_from(in, seen);
            if (left == screen_width) continue;
            right = changed_until(in, seen);
        }
        for (int x = left; x < right; ++x) {
            const uint8_t c = rec.canonical[in[x]];
            out[x] = c;
            present[c] = true;
        }
        std::memcpy(seen + left, in + left, size_t(right - left));
    }
    for (int c = 0; rec.unslotted > 0 && c < 256; ++c)
        if (present[c] && rec.slot[c] < 0) {
            rec.slot[c] = int16_t(rec.slots);
            rec.colour_of_slot[rec.slots++] = uint8_t(c);
            --rec.unslotted;
        }
    GifImage& image = rec.coding[n % rec.coding.size()];
    image.rec = &rec;
    image.now = frame.data();
    image.was = before;
    image.first = n == 0;
    std::memcpy(image.slot, rec.slot, sizeof image.slot);
}

// Writes the oldest image handed out, once it is coded.
bool write_next(GifRecorder& rec, std::string* error) {
    GifImage& image = rec.coding[rec.images % rec.coding.size()];
    work_wait(image.ticket);
    ++rec.images;
    return put(rec, image.bytes, error);
}

// Hands out the stored image with the time up to end_frame, first writing
// images until fewer than the window are being coded.
bool post_pending(GifRecorder& rec, uint64_t end_frame, std::string* error) {
    while (rec.posted - rec.images >= uint64_t(rec.window))
        if (!write_next(rec, error)) return false;
    GifImage& image = rec.coding[rec.posted % rec.coding.size()];
    uint64_t until = demo_centiseconds(end_frame - rec.first_frame);
    image.delay = int(until - rec.centiseconds);
    rec.centiseconds = until;
    rec.pending_frame = 0;
    ++rec.posted;
    image.ticket = work_post(code, &image);
    return true;
}

// Waits for every image handed out; with write, writes them.
bool drain(GifRecorder& rec, bool write, std::string* error) {
    while (rec.images < rec.posted) {
        if (write) {
            if (!write_next(rec, error)) return false;
        } else {
            work_wait(rec.coding[rec.images++ % rec.coding.size()].ticket);
        }
    }
    return true;
}

// The global table, now that every colour has its entry.
bool write_table(GifRecorder& rec, std::string* error) {
    if (!rec.deferred_table) return true;
    for (int c = 0; c < 256; ++c)
        if (rec.slot[c] < 0 && rec.canonical[c] == c) rec.colour_of_slot[rec.slots++] = uint8_t(c);
    std::vector<uint8_t> table;
    put_table(rec, table);
    if (std::fseek(rec.out, rec.table_at, SEEK_SET) != 0 || !put(rec, table, error))
        return false;
    return std::fseek(rec.out, 0, SEEK_END) == 0;
}

}  // namespace

uint64_t demo_centiseconds(uint64_t frames) {
    // frames / 70.086 s = frames * 100000 / 70086 hundredths, rounded.
    constexpr uint64_t rate = vga_frames_per_kilosecond;
    return (frames * 200000 + rate) / (2 * rate);
}

int gif_shortest_delay(uint64_t every) {
    // The delays are the whole hundredths just below and above every frames'
    // time (1.4268 hundredths a frame); the shorter one always occurs.
    return int(every * 100000 / uint64_t{vga_frames_per_kilosecond});
}

double gif_browser_slowdown(uint64_t every) {
    uint64_t meant = 0, shown = 0;
    for (uint64_t i = 0; i < 1000; ++i) {
        uint64_t delay = demo_centiseconds((i + 1) * every) - demo_centiseconds(i * every);
        meant += delay;
        shown += delay < 2 ? 10 : delay;
    }
    return double(shown) / double(meant);
}

bool gif_open(GifRecorder& rec, const std::string& path, const FrameShape& shape,
              uint64_t first_frame, std::string* error) {
    rec.shape = shape;
    rec.first_frame = first_frame;
    // An image being coded holds its frame and its bytes, at most about 12
    // bits a pixel of its rectangle. Besides the window, a frame for the one
    // being stored and one for the frame before the oldest.
    const uint64_t image_bytes =
        picture_bytes + uint64_t(shape_width(shape)) * shape_height(shape) * 3 / 2;
    rec.window = work_window(image_bytes, coding_budget);
    rec.coding.resize(size_t(rec.window) + 1);
    rec.frames.resize(size_t(rec.window) + 2);
    if (!atomic_open(rec.file, path, error)) return false;
    rec.out = atomic_spool_open(rec.file, error);
    return rec.out != nullptr;
}

bool gif_add_frame(GifRecorder& rec, uint64_t frame, const uint8_t* video,
                   const uint8_t (*dac)[3], std::string* error) {
    if (!rec.started) {
        if (!write_header(rec, dac, error)) return false;
        rec.started = true;
    }
    if (rec.pending_frame != 0 && !post_pending(rec, frame, error)) return false;
    store_frame(rec, video);
    rec.pending_frame = frame;
    return true;
}

bool gif_finish(GifRecorder& rec, uint64_t last_frame, std::string* error) {
    if (rec.pending_frame == 0 && rec.posted == 0) {
        *error = "nothing to record into " + rec.file.target + ": the run showed " +
                 std::to_string(last_frame) + " frames, fewer than --from " +
                 std::to_string(rec.first_frame);
        gif_abandon(rec);
        return false;
    }
    if ((rec.pending_frame != 0 && !post_pending(rec, last_frame + 1, error)) ||
        !drain(rec, true, error) || !put(rec, std::vector<uint8_t>{0x3b}, error) ||
        !write_table(rec, error)) {
        gif_abandon(rec);
        return false;
    }
    bool copied = atomic_spool_close(rec.file, rec.out, true);
    rec.out = nullptr;
    if (!copied) {
        *error = "cannot write " + rec.file.target + ": " + std::strerror(errno);
        gif_abandon(rec);
        return false;
    }
    return atomic_commit(rec.file, error);
}

void gif_abandon(GifRecorder& rec) {
    drain(rec, false, nullptr);  // nothing may still read the frames
    rec.pending_frame = 0;
    atomic_spool_close(rec.file, rec.out, false);
    rec.out = nullptr;
    atomic_abandon(rec.file);
}
