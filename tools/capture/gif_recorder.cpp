#include "tools/capture/gif_recorder.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "hosts/common/png_writer.h"
#include "machine/screen.h"
#include "tools/capture/gif_lzw.h"

namespace {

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
    if (std::fwrite(bytes.data(), 1, bytes.size(), rec.file.stream) == bytes.size()) return true;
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
    long start = std::ftell(rec.file.stream);
    rec.deferred_table = start >= 0 && std::fseek(rec.file.stream, start, SEEK_SET) == 0;
    rec.table_at = start + 13;
    if (!rec.deferred_table)
        for (int i = 0; i < 256; ++i) {
            rec.slot[i] = int16_t(i);
            rec.colour_of_slot[rec.slots++] = uint8_t(i);
        }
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

// The global table; transparent at entry key (-1: none).
void make_global(GifRecorder& rec, Table& t, int key, int highest) {
    t = Table{};
    for (int i = 0; i < 256; ++i) t.index[i] = rec.slot[i];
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

// Codes the image one way into rec.coded: its control block, descriptor,
// table and data. False when it would come to more than limit bytes.
bool code_image(GifRecorder& rec, const Rect& r, const Table& t, int delay, size_t limit) {
    const uint8_t* now = rec.pending.data();
    const uint8_t* was = rec.shown.data();
    const FrameShape& shape = rec.shape;
    int ox = r.x0 * shape.scale, ow = (r.x1 - r.x0) * shape.scale;
    int oy = shape_row_start(shape, r.y0);
    int oh = shape_row_start(shape, r.y1) - oy;
    if (r.unchanged) ow = oh = 1;

    std::vector<uint8_t>& out = rec.coded;
    out.clear();
    for (uint8_t b : {0x21, 0xf9, 0x04}) out.push_back(b);
    out.push_back(uint8_t(1 << 2 | (t.key >= 0 ? 1 : 0)));  // drawn over, kept
    put16(out, unsigned(delay));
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
    rec.first.resize(pixels);
    if (keyed) rec.second.resize(pixels);
    uint8_t* first = rec.first.data();
    uint8_t* second = keyed ? rec.second.data() : first;
    if (r.unchanged) {
        first[0] = second[0] = uint8_t(t.index[now[0]]);
    } else {
        rec.row_first.resize(screen_width);
        rec.row_second.resize(screen_width);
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
                        rec.row_first[x] = uint8_t(t.key);
                        rec.row_second[x] = own >= 0 ? uint8_t(own) : uint8_t(t.key);
                    } else {
                        rec.row_first[x] = rec.row_second[x] = uint8_t(own);
                    }
                }
            } else {
                for (int x = r.x0; x < r.x1; ++x) rec.row_first[x] = uint8_t(t.index[a[x]]);
            }
            int rows = shape_row_start(shape, y + 1) - shape_row_start(shape, y);
            shape_expand_row(shape, rec.row_first.data(), r.x0, r.x1, out_first);
            for (int k = 1; k < rows; ++k) std::memcpy(out_first + size_t(k) * ow, out_first, ow);
            out_first += size_t(rows) * ow;
            if (keyed) {
                shape_expand_row(shape, rec.row_second.data(), r.x0, r.x1, out_second);
                for (int k = 1; k < rows; ++k)
                    std::memcpy(out_second + size_t(k) * ow, out_second, ow);
                out_second += size_t(rows) * ow;
            }
        }
    }
    return gif_lzw_encode(first, second, pixels, t.bits, limit, &out);
}

// Writes the pending frame with the time up to end_frame, stored the
// cheapest way.
bool write_pending(GifRecorder& rec, uint64_t end_frame, std::string* error) {
    uint64_t until = demo_centiseconds(end_frame - rec.first_frame);
    int delay = int(until - rec.centiseconds);
    // The rectangle that changed; all of it for the first image.
    const uint8_t* now = rec.pending.data();
    const uint8_t* was = rec.shown.data();
    bool first = rec.images == 0;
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

    // The colours in the rectangle, and those of the pixels that changed;
    // colours seen for the first time get the next entries of the table.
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
        if (rec.slot[c] < 0) {
            rec.slot[c] = int16_t(rec.slots);
            rec.colour_of_slot[rec.slots++] = uint8_t(c);
        }
        if (rec.slot[c] > highest_all) highest_all = rec.slot[c];
        if (changed[c]) {
            slot_used[rec.slot[c]] = true;
            if (rec.slot[c] > highest_changed) highest_changed = rec.slot[c];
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
    rec.best.clear();
    auto consider = [&] {
        size_t limit = rec.best.empty() ? SIZE_MAX : rec.best.size();
        if (code_image(rec, r, t, delay, limit)) rec.best.swap(rec.coded);
    };
    if (key >= 0) {
        make_global(rec, t, key, highest_changed);
        global_bits = t.bits;
        consider();
        if (make_local(t, changed, true) && t.bits < global_bits) consider();
    }
    make_global(rec, t, -1, highest_all);
    global_bits = t.bits;
    consider();
    if (!r.unchanged && make_local(t, all, false) && t.bits < global_bits) consider();
    if (!put(rec, rec.best, error)) return false;
    rec.centiseconds = until;
    rec.shown.swap(rec.pending);
    ++rec.images;
    rec.pending_frame = 0;
    return true;
}

// The global table, now that every colour has its entry.
bool write_table(GifRecorder& rec, std::string* error) {
    if (!rec.deferred_table) return true;
    for (int c = 0; c < 256; ++c)
        if (rec.slot[c] < 0 && rec.canonical[c] == c) rec.colour_of_slot[rec.slots++] = uint8_t(c);
    std::vector<uint8_t> table;
    put_table(rec, table);
    if (std::fseek(rec.file.stream, rec.table_at, SEEK_SET) != 0 || !put(rec, table, error))
        return false;
    return std::fseek(rec.file.stream, 0, SEEK_END) == 0;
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
    rec.direct = nullptr;
    if (!atomic_open(rec.file, path, error)) return false;
    if (atomic_direct(rec.file)) {
        FILE* spool = std::tmpfile();
        if (!spool) {
            *error = "cannot make a temporary file for " + path + ": " + std::strerror(errno);
            atomic_abandon(rec.file);
            return false;
        }
        rec.direct = rec.file.stream;
        rec.file.stream = spool;
    }
    return true;
}

namespace {

// Copies the finished GIF from its anonymous file to the target written in
// place, and puts the target's stream back.
bool copy_spool(GifRecorder& rec, std::string* error) {
    FILE* spool = rec.file.stream;
    rec.file.stream = rec.direct;
    rec.direct = nullptr;
    bool ok = std::fflush(spool) == 0 && std::fseek(spool, 0, SEEK_SET) == 0;
    char buffer[1 << 16];
    while (ok) {
        size_t n = std::fread(buffer, 1, sizeof buffer, spool);
        if (n == 0) break;
        ok = std::fwrite(buffer, 1, n, rec.file.stream) == n;
    }
    ok = ok && !std::ferror(spool);
    if (!ok) *error = "cannot write " + rec.file.target + ": " + std::strerror(errno);
    std::fclose(spool);
    return ok;
}

}  // namespace

bool gif_add_frame(GifRecorder& rec, uint64_t frame, const uint8_t* video,
                   const uint8_t (*dac)[3], std::string* error) {
    if (!rec.started) {
        if (!write_header(rec, dac, error)) return false;
        rec.started = true;
    }
    if (rec.pending_frame != 0 && !write_pending(rec, frame, error)) return false;
    rec.pending.resize(screen_width * screen_height);
    for (int i = 0; i < screen_width * screen_height; ++i) rec.pending[i] = rec.canonical[video[i]];
    rec.pending_frame = frame;
    return true;
}

bool gif_finish(GifRecorder& rec, uint64_t last_frame, std::string* error) {
    if (rec.pending_frame == 0 && rec.images == 0) {
        *error = "nothing to record into " + rec.file.target + ": the run showed " +
                 std::to_string(last_frame) + " frames, fewer than --from " +
                 std::to_string(rec.first_frame);
        gif_abandon(rec);
        return false;
    }
    if ((rec.pending_frame != 0 && !write_pending(rec, last_frame + 1, error)) ||
        !put(rec, std::vector<uint8_t>{0x3b}, error) || !write_table(rec, error) ||
        (rec.direct && !copy_spool(rec, error))) {
        gif_abandon(rec);
        return false;
    }
    return atomic_commit(rec.file, error);
}

void gif_abandon(GifRecorder& rec) {
    if (rec.direct) {
        std::fclose(rec.file.stream);
        rec.file.stream = rec.direct;
        rec.direct = nullptr;
    }
    atomic_abandon(rec.file);
}
