/*
 * Records 256-colour screens as ZMBV video in an AVI file, split into parts so that it can grow
 * past the limits of a single one. Frames are copied into the current slot of a ring of runs; a
 * full run goes to the work pool, and coded runs are written in the order they were filled. The
 * headers go out first with zero counts, which close_part and avi_finish seek back to fill in. The
 * first failure is kept in rec and stops later writes. Call avi_open, then avi_add_frame for each
 * frame, then avi_finish, or avi_abandon to give up.
 */
#include "tools/capture/avi_recorder.h"

#include <cerrno>
#include <cstring>

#include "hosts/common/dac_convert.h"
#include "machine/screen.h"
#include "tools/capture/work_pool.h"

namespace {

// Super index entries reserved in the header: parts of about 1 GB each.
constexpr int max_parts = 256;
constexpr uint32_t key_flag = 0x10;            // in the classic index
// The sense is the reverse of key_flag: the bit is set on frames that are not key frames. It
// shares a word with the packet size, which therefore has to stay below 2^31.
constexpr uint32_t not_key_bit = 0x80000000u;  // in the parts' indexes

// Where the header's counts are, to fill in at the end.
constexpr size_t riff_size_at = 4;
// Each offset builds on the one before, and headers() must write exactly these sizes: a field
// added there without a change here makes avi_finish patch the wrong bytes. The chain gives 24 for
// avih, 212 for indx and 4684 for the movi list.
constexpr size_t avih_at = 12 + 12;   // after RIFF and LIST hdrl
constexpr size_t strl_at = avih_at + 8 + 56;
constexpr size_t strh_at = strl_at + 12;
constexpr size_t strf_at = strh_at + 8 + 56;
constexpr size_t indx_at = strf_at + 8 + 40;
constexpr size_t indx_bytes = 24 + 16 * max_parts;
constexpr size_t vprp_at = indx_at + 8 + indx_bytes;
constexpr size_t odml_at = vprp_at + 8 + 68;
constexpr size_t dmlh_at = odml_at + 12;
constexpr size_t movi_list_at = dmlh_at + 8 + 248;

void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put64(std::vector<uint8_t>& b, uint64_t v) {
    put32(b, uint32_t(v));
    put32(b, uint32_t(v >> 32));
}
void tag(std::vector<uint8_t>& b, const char* four) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(four[i]));
}

// The headers, with the counts still 0.
std::vector<uint8_t> headers(const AviRecorder& rec) {
    const uint32_t width = uint32_t(shape_width(rec.shape)), height = uint32_t(shape_height(rec.shape));
    // The stream's frame rate is rate / scale, so keeping every second frame doubles scale and
    // halves the rate without any rounding.
    const uint32_t scale = uint32_t(1000 * rec.every), rate = uint32_t(vga_frames_per_kilosecond);
    std::vector<uint8_t> h;
    tag(h, "RIFF");
    put32(h, 0);
    tag(h, "AVI ");
    tag(h, "LIST");
    // A chunk's size leaves out its own tag and size field; this list starts at byte 12, so its
    // content counts from byte 20.
    put32(h, uint32_t(movi_list_at - 20));
    tag(h, "hdrl");

    tag(h, "avih");
    put32(h, 56);
    // Rounded to the nearest microsecond. The product needs 64 bits: with every = 5 it is already
    // 5000000000.
    put32(h, uint32_t((uint64_t(scale) * 1000000 + rate / 2) / rate));  // microseconds a frame
    put32(h, 0);                  // bytes a second: not promised
    put32(h, 0);                  // padding granularity
    put32(h, 0x10 | 0x100 | 0x800);  // indexed, interleaved, chunk types to be trusted
    put32(h, 0);                  // frames in the first part
    put32(h, 0);                  // initial frames
    put32(h, 1);                  // streams
    put32(h, 0);                  // largest chunk
    put32(h, width);
    put32(h, height);
    for (int i = 0; i < 4; ++i) put32(h, 0);

    tag(h, "LIST");
    put32(h, uint32_t(odml_at - strl_at - 8));
    tag(h, "strl");
    tag(h, "strh");
    put32(h, 56);
    tag(h, "vids");
    tag(h, "ZMBV");
    put32(h, 0);  // flags
    put32(h, 0);  // priority, language
    put32(h, 0);  // initial frames
    put32(h, scale);
    put32(h, rate);
    put32(h, 0);  // start
    put32(h, 0);  // length in frames
    put32(h, 0);  // largest chunk
    put32(h, 0xffffffffu);  // quality: the codec's default
    put32(h, 0);  // sample size: varies
    put16(h, 0);
    put16(h, 0);
    put16(h, width);
    put16(h, height);

    tag(h, "strf");  // BITMAPINFOHEADER
    put32(h, 40);
    put32(h, 40);
    put32(h, width);
    put32(h, height);
    put16(h, 1);   // planes
    put16(h, 24);  // what ZMBV's decoders expect; the stream says 8 bits a pixel
    tag(h, "ZMBV");
    put32(h, width * height * 3);
    for (int i = 0; i < 4; ++i) put32(h, 0);

    tag(h, "indx");  // the parts' indexes, filled in at the end
    put32(h, uint32_t(indx_bytes));
    put16(h, 4);  // longs an entry
    h.push_back(0);
    h.push_back(0);  // an index of indexes
    put32(h, 0);     // entries in use
    tag(h, "00dc");
    h.resize(h.size() + 12 + 16 * max_parts, 0);

    tag(h, "vprp");  // the 4:3 display
    put32(h, 68);
    put32(h, 0);  // format token
    put32(h, 0);  // standard
    put32(h, uint32_t((vga_frames_per_kilosecond + 500) / 1000));
    put32(h, width);
    put32(h, height);
    put16(h, 3);
    put16(h, 4);  // aspect 4:3
    put32(h, width);
    put32(h, height);
    put32(h, 1);  // one field a frame
    put32(h, height);
    put32(h, width);
    put32(h, height);
    put32(h, width);
    for (int i = 0; i < 4; ++i) put32(h, 0);

    tag(h, "LIST");
    put32(h, 4 + 8 + 248);
    tag(h, "odml");
    tag(h, "dmlh");
    put32(h, 248);
    h.resize(h.size() + 248, 0);  // total frames, filled in at the end

    tag(h, "LIST");
    put32(h, 0);
    tag(h, "movi");
    return h;
}

// Keeps only the first reason, since later errors mostly follow from it. The result is false so
// that callers can return it directly.
bool fail(AviRecorder& rec, const std::string& why) {
    if (!rec.failed) rec.why = why;
    rec.failed = true;
    return false;
}

// Does nothing once rec has failed, so a caller may check late without more bytes reaching the
// file.
bool put_bytes(AviRecorder& rec, const void* data, size_t size) {
    if (rec.failed) return false;
    if (std::fwrite(data, 1, size, rec.out) == size) return true;
    return fail(rec, std::strerror(errno));
}

// Leaves the file position just after the patched value; whoever calls this must seek back to the
// end before appending.
bool put_at(AviRecorder& rec, uint64_t at, uint32_t value) {
    std::vector<uint8_t> b;
    put32(b, value);
    if (rec.failed) return false;
    if (std::fseek(rec.out, long(at), SEEK_SET) != 0) return fail(rec, std::strerror(errno));
    return put_bytes(rec, b.data(), b.size());
}

// The 0 returned on failure is not a usable offset, but rec.failed is set by then and the next
// put_bytes or put_at refuses.
uint64_t position(AviRecorder& rec) {
    long at = std::ftell(rec.out);
    if (at < 0) fail(rec, std::strerror(errno));
    return at < 0 ? 0 : uint64_t(at);
}

// Ends the current part: its index, then the sizes of its frame list and
// of itself; the first part also gets the classic index.
bool close_part(AviRecorder& rec) {
    // Asked now because this part joins rec.parts further down.
    const bool first = rec.parts.empty();
    std::vector<uint8_t> ix;
    tag(ix, "ix00");
    put32(ix, uint32_t(24 + 8 * rec.part_index.size()));
    put16(ix, 2);
    ix.push_back(0);
    ix.push_back(1);  // an index of chunks
    put32(ix, uint32_t(rec.part_index.size()));
    tag(ix, "00dc");
    put64(ix, rec.movi_at);
    put32(ix, 0);
    for (const AviIndexEntry& e : rec.part_index) {
        // This offset runs from the movi list's start to the packet's data, the classic one from
        // the movi tag to the packet's header. For the first frame of the file, at 4696, they are
        // 20 and 4.
        put32(ix, uint32_t(e.at + 8 - rec.movi_at));
        put32(ix, e.bytes | (e.key ? 0 : not_key_bit));
    }
    const uint64_t ix_at = position(rec);
    if (!put_bytes(rec, ix.data(), ix.size())) return false;
    rec.parts.push_back({ix_at, uint32_t(ix.size()), uint32_t(rec.part_index.size())});
    // Taken between the two indexes: ix00 belongs inside the movi list, while idx1 follows the
    // list but still counts in the RIFF size.
    const uint64_t movi_end = position(rec);
    if (first) {
        std::vector<uint8_t> idx;
        tag(idx, "idx1");
        put32(idx, uint32_t(16 * rec.part_index.size()));
        for (const AviIndexEntry& e : rec.part_index) {
            tag(idx, "00dc");
            put32(idx, e.key ? key_flag : 0);
            put32(idx, uint32_t(e.at - (rec.movi_at + 8)));
            put32(idx, e.bytes);
        }
        if (!put_bytes(rec, idx.data(), idx.size())) return false;
        rec.first_part_frames = rec.part_index.size();
    }
    const uint64_t end = position(rec);
    rec.part_index.clear();
    // Both sizes leave out the eight bytes of tag and size. The last seek returns to the end,
    // where the next part begins.
    return put_at(rec, rec.movi_at + 4, uint32_t(movi_end - rec.movi_at - 8)) &&
           put_at(rec, rec.part_at + 4, uint32_t(end - rec.part_at - 8)) &&
           std::fseek(rec.out, long(end), SEEK_SET) == 0;
}

bool open_part(AviRecorder& rec) {
    // rec.parts holds closed parts only, so at 256 the table reserved in the header has no entry
    // left for the one about to start.
    if (rec.parts.size() >= size_t(max_parts))
        return fail(rec, "the video is longer than an AVI file can index");
    rec.part_at = position(rec);
    rec.movi_at = rec.part_at + 12;
    std::vector<uint8_t> b;
    tag(b, "RIFF");
    put32(b, 0);
    tag(b, "AVIX");
    tag(b, "LIST");
    put32(b, 0);
    tag(b, "movi");
    return put_bytes(rec, b.data(), b.size());
}

bool write_packet(AviRecorder& rec, const std::vector<uint8_t>& data, bool key) {
    if (data.size() >= avi_part_bytes) return fail(rec, "a frame is too large for an AVI file");
    uint64_t at = position(rec);
    // An empty part takes its first packet without this test, so no part is closed without frames.
    // The indexes are not counted here and come on top of the limit.
    if (!rec.part_index.empty() && at + 8 + data.size() - rec.part_at > avi_part_bytes) {
        if (!close_part(rec) || !open_part(rec)) return false;
        at = position(rec);
    }
    std::vector<uint8_t> head;
    tag(head, "00dc");
    put32(head, uint32_t(data.size()));
    static const uint8_t pad = 0;
    // Chunks start on even offsets, so an odd packet gets a zero byte that its size does not
    // count: 5 bytes of data take 8 + 5 + 1 = 14 in the file.
    if (!put_bytes(rec, head.data(), head.size()) || !put_bytes(rec, data.data(), data.size()) ||
        ((data.size() & 1) && !put_bytes(rec, &pad, 1)))
        return false;
    rec.part_index.push_back({at, uint32_t(data.size()), key});
    if (data.size() > rec.largest) rec.largest = uint32_t(data.size());
    ++rec.frames;
    return true;
}

// Touches nothing but the run's own coder; the file, the counts and the ring stay with the code
// that posts and waits.
void code(void* arg) {
    AviRun& r = *static_cast<AviRun*>(arg);
    zmbv_code_run(r.run);
}

// Writes the oldest run handed out, once it is coded.
bool write_next(AviRecorder& rec) {
    // The run counts as taken before its result is known, so after a failure drain does not wait
    // on the same ticket again.
    AviRun& r = rec.runs[rec.written++ % rec.runs.size()];
    work_wait(r.ticket);
    if (r.run.failed) return fail(rec, "out of memory for the ZMBV coder");
    // The first packet of a run is its key frame; the runs are coded independently, which is what
    // lets them overlap.
    for (size_t i = 0; i < r.run.packets.size(); ++i)
        if (!write_packet(rec, r.run.packets[i], i == 0)) return false;
    return true;
}

// Hands out the run being filled, first writing runs until fewer than the
// window are being coded.
bool post_filling(AviRecorder& rec) {
    // With a window of 5 and runs 0 to 4 handed out, run 0 is written before run 5 is posted.
    while (rec.filling - rec.written >= uint64_t(rec.window))
        if (!write_next(rec)) return false;
    AviRun& r = rec.runs[rec.filling % rec.runs.size()];
    r.run.shape = rec.shape;
    r.run.level = rec.level;
    r.run.screens.clear();
    r.run.palettes.clear();
    // Only pointers are passed on, so the slot's buffers must stay as they are until the ticket
    // has been waited for. A short last run passes just the frames it has, not leftovers of an
    // earlier lap.
    for (int i = 0; i < r.frames; ++i) {
        r.run.screens.push_back(r.screens[size_t(i)].data());
        r.run.palettes.push_back(r.palettes[size_t(i)].data());
    }
    ++rec.filling;
    r.ticket = work_post(code, &r);
    // This slot is free: at most window runs are out, and the ring has one slot more.
    AviRun& next = rec.runs[rec.filling % rec.runs.size()];
    next.frames = 0;
    return true;
}

// Waits for the coders without writing their packets, for use when the recording is dropped.
void drain(AviRecorder& rec) {
    while (rec.written < rec.filling) work_wait(rec.runs[rec.written++ % rec.runs.size()].ticket);
}

bool report(AviRecorder& rec, std::string* error) {
    *error = "cannot write " + rec.file.target + ": " + rec.why;
    avi_abandon(rec);
    return false;
}

}  // namespace

bool avi_open(AviRecorder& rec, const std::string& path, const FrameShape& shape, uint64_t every,
              std::string* error) {
    rec.shape = shape;
    rec.every = every;
    const int workers = work_workers();
    rec.window = workers > 1 ? workers + 1 : 1;
    // Sized once and not again, because posted work holds pointers to the elements.
    rec.runs.resize(size_t(rec.window) + 1);
    if (!atomic_open(rec.file, path, error)) return false;
    rec.out = atomic_spool_open(rec.file, error);
    if (!rec.out) return false;
    std::vector<uint8_t> h = headers(rec);
    rec.part_at = 0;
    // The header ends with the 12 bytes of the movi list's own header, so this equals
    // movi_list_at.
    rec.movi_at = h.size() - 12;
    if (!put_bytes(rec, h.data(), h.size())) return report(rec, error);
    return true;
}

// Copies both the picture and the palette, so the caller may reuse its buffers at once.
bool avi_add_frame(AviRecorder& rec, const uint8_t* video, const uint8_t (*dac)[3],
                   std::string* error) {
    AviRun& r = rec.runs[rec.filling % rec.runs.size()];
    // Allocated on a slot's first use and kept for later laps.
    if (r.screens.size() < size_t(avi_run_frames)) {
        r.screens.resize(avi_run_frames);
        r.palettes.resize(avi_run_frames);
    }
    std::vector<uint8_t>& screen = r.screens[size_t(r.frames)];
    screen.assign(video, video + picture_bytes);
    uint8_t* palette = r.palettes[size_t(r.frames)].data();
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) palette[3 * i + c] = dac_level_to_8bit(dac[i][c]);
    // Posting at the last frame keeps r.frames below avi_run_frames on entry, so the indexing
    // above stays in range.
    if (++r.frames == avi_run_frames && !post_filling(rec)) return report(rec, error);
    return true;
}

bool avi_finish(AviRecorder& rec, std::string* error) {
    // The last run is usually short and has not been posted yet.
    if (rec.runs[rec.filling % rec.runs.size()].frames > 0 && !post_filling(rec))
        return report(rec, error);
    while (rec.written < rec.filling)
        if (!write_next(rec)) return report(rec, error);
    if (rec.frames == 0) {
        fail(rec, "no frames were recorded");
        return report(rec, error);
    }
    if (!close_part(rec)) return report(rec, error);
    // The counts and the index of the parts.
    const uint64_t end = position(rec);
    // The main header counts the first part's frames only; the stream header and dmlh get the
    // total of all parts.
    bool ok = put_at(rec, avih_at + 8 + 16, uint32_t(rec.first_part_frames)) &&
              put_at(rec, avih_at + 8 + 28, rec.largest) &&
              put_at(rec, strh_at + 8 + 32, uint32_t(rec.frames)) &&
              put_at(rec, strh_at + 8 + 36, rec.largest) &&
              put_at(rec, indx_at + 8 + 4, uint32_t(rec.parts.size())) &&
              put_at(rec, dmlh_at + 8, uint32_t(rec.frames));
    for (size_t i = 0; ok && i < rec.parts.size(); ++i) {
        const AviRecorder::Part& p = rec.parts[i];
        const uint64_t at = indx_at + 8 + 24 + 16 * i;
        // An entry is the index's 64-bit position, low half first, then its size and its frame
        // count; entry 1 starts at 212 + 8 + 24 + 16 = 260.
        ok = put_at(rec, at, uint32_t(p.index_at)) && put_at(rec, at + 4, uint32_t(p.index_at >> 32)) &&
             put_at(rec, at + 8, p.index_bytes) && put_at(rec, at + 12, p.frames);
    }
    ok = ok && std::fseek(rec.out, long(end), SEEK_SET) == 0;
    if (!atomic_spool_close(rec.file, rec.out, ok) || !ok) ok = fail(rec, std::strerror(errno));
    // Cleared before report, which goes on to avi_abandon and would otherwise pass the closed
    // stream on a second time.
    rec.out = nullptr;
    if (!ok) return report(rec, error);
    return atomic_commit(rec.file, error);
}

void avi_abandon(AviRecorder& rec) {
    // Has to come first: running coders still use memory in rec.runs, which the caller may free as
    // soon as this returns.
    drain(rec);
    atomic_spool_close(rec.file, rec.out, false);
    rec.out = nullptr;
    atomic_abandon(rec.file);
}
