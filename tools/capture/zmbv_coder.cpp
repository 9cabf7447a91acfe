#include "tools/capture/zmbv_coder.h"

#include <zlib.h>

#include <cstring>

namespace {

constexpr uint8_t key_frame = 1, new_palette = 2;
constexpr uint8_t version_high = 0, version_low = 1, zlib_compressed = 1, eight_bits = 4;

// The work space of one coder; each thread that codes has its own.
struct Work {
    std::vector<uint8_t> now, was;  // the pictures at the output size
    std::vector<uint8_t> data;      // a frame's data before compression
};
thread_local Work work;

// Compresses data onto the end of packet, ending on a byte boundary so that
// the frame can be decoded before the next one arrives.
bool compress(z_stream& z, const std::vector<uint8_t>& data, std::vector<uint8_t>& packet) {
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    const size_t room = deflateBound(&z, uLong(data.size())) + 16;
    do {
        size_t at = packet.size();
        packet.resize(at + room);
        z.next_out = packet.data() + at;
        z.avail_out = uInt(room);
        if (deflate(&z, Z_SYNC_FLUSH) == Z_STREAM_ERROR) return false;
        packet.resize(packet.size() - z.avail_out);
    } while (z.avail_out == 0);
    return true;
}

// The blocks of now that differ from was: a two-byte entry for every block
// (no motion; bit 0 set when exclusive-or data follows), padded to four
// bytes, then each changed block's bytes, row by row.
void code_blocks(const std::vector<uint8_t>& now, const std::vector<uint8_t>& was, int width,
                 int height, std::vector<uint8_t>& data) {
    const int across = (width + zmbv_block - 1) / zmbv_block;
    const int down = (height + zmbv_block - 1) / zmbv_block;
    const size_t table = data.size();
    data.resize(table + ((size_t(across) * down * 2 + 3) & ~size_t(3)), 0);
    size_t entry = table;
    for (int by = 0; by < down; ++by) {
        const int y0 = by * zmbv_block;
        const int rows = height - y0 < zmbv_block ? height - y0 : zmbv_block;
        for (int bx = 0; bx < across; ++bx, entry += 2) {
            const int x0 = bx * zmbv_block;
            const int cols = width - x0 < zmbv_block ? width - x0 : zmbv_block;
            bool changed = false;
            for (int r = 0; r < rows && !changed; ++r) {
                size_t at = size_t(y0 + r) * width + x0;
                changed = std::memcmp(&now[at], &was[at], size_t(cols)) != 0;
            }
            if (!changed) continue;
            data[entry] = 1;
            for (int r = 0; r < rows; ++r) {
                size_t at = size_t(y0 + r) * width + x0;
                for (int c = 0; c < cols; ++c) data.push_back(uint8_t(now[at + c] ^ was[at + c]));
            }
        }
    }
}

}  // namespace

void zmbv_code_run(ZmbvRun& run) {
    run.packets.resize(run.screens.size());
    run.failed = false;
    z_stream z{};
    if (deflateInit(&z, run.level) != Z_OK) {
        run.failed = true;
        return;
    }
    const int width = shape_width(run.shape), height = shape_height(run.shape);
    for (size_t i = 0; i < run.screens.size() && !run.failed; ++i) {
        shape_picture(run.shape, run.screens[i], &work.now);
        std::vector<uint8_t>& packet = run.packets[i];
        packet.clear();
        work.data.clear();
        const uint8_t* palette = run.palettes[i];
        if (i == 0) {
            for (uint8_t b : {key_frame, version_high, version_low, zlib_compressed, eight_bits,
                              uint8_t(zmbv_block), uint8_t(zmbv_block)})
                packet.push_back(b);
            work.data.insert(work.data.end(), palette, palette + 768);
            work.data.insert(work.data.end(), work.now.begin(), work.now.end());
        } else {
            const uint8_t* before = run.palettes[i - 1];
            const bool recoloured = std::memcmp(palette, before, 768) != 0;
            packet.push_back(recoloured ? new_palette : 0);
            if (recoloured)
                for (int k = 0; k < 768; ++k) work.data.push_back(uint8_t(palette[k] ^ before[k]));
            code_blocks(work.now, work.was, width, height, work.data);
        }
        run.failed = !compress(z, work.data, packet);
        work.now.swap(work.was);
    }
    deflateEnd(&z);
}
