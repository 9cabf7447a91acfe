#include "tools/capture/gif_recorder.h"

#include <cerrno>
#include <cstring>

#include "hosts/common/png_writer.h"

namespace {

int write_out(GifFileType* gif, const GifByteType* data, int size) {
    auto* rec = static_cast<GifRecorder*>(gif->UserData);
    if (rec->write_failed) return 0;
    size_t done = fwrite(data, 1, size, rec->file.stream);
    if (done != size_t(size)) {
        rec->write_failed = true;
        rec->write_errno = errno;
    }
    return int(done);
}

bool gif_error(GifRecorder& rec, std::string* error) {
    if (rec.write_failed)
        *error = "cannot write " + rec.file.target + ": " + std::strerror(rec.write_errno);
    else
        *error = "cannot write " + rec.file.target + ": GIF encoding failed (" +
                 GifErrorString(rec.gif ? rec.gif->Error : 0) + ")";
    return false;
}

bool start(GifRecorder& rec, const uint8_t (*dac)[3]) {
    int err = 0;
    rec.gif = EGifOpen(&rec, write_out, &err);
    if (!rec.gif) return false;
    EGifSetGifVersion(rec.gif, true);
    GifColorType colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = GifColorType{dac_level_to_8bit(dac[i][0]), dac_level_to_8bit(dac[i][1]),
                                  dac_level_to_8bit(dac[i][2])};
    ColorMapObject* map = GifMakeMapObject(256, colours);
    if (!map) return false;
    int ok = EGifPutScreenDesc(rec.gif, shape_width(rec.shape), shape_height(rec.shape), 8, 0, map);
    GifFreeMapObject(map);
    if (ok != GIF_OK) return false;
    // Loop for ever.
    static const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop[] = {1, 0, 0};
    return EGifPutExtensionLeader(rec.gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
           EGifPutExtensionBlock(rec.gif, sizeof app, app) == GIF_OK &&
           EGifPutExtensionBlock(rec.gif, sizeof loop, loop) == GIF_OK &&
           EGifPutExtensionTrailer(rec.gif) == GIF_OK;
}

// Writes the pending frame with the time up to end_frame.
bool write_pending(GifRecorder& rec, uint64_t end_frame) {
    uint64_t until = demo_centiseconds(end_frame - rec.first_frame);
    // The rectangle that changed, in screen pixels; all of it for the first.
    const uint8_t* now = rec.pending.data();
    const uint8_t* was = rec.shown.data();
    bool first = rec.images == 0;
    int x0 = 0, x1 = screen_width, y0 = 0, y1 = screen_height;
    if (!first) {
        x0 = screen_width, x1 = 0, y0 = screen_height, y1 = 0;
        for (int y = 0; y < screen_height; ++y) {
            const uint8_t* a = now + y * screen_width;
            const uint8_t* b = was + y * screen_width;
            if (std::memcmp(a, b, screen_width) == 0) continue;
            if (y0 == screen_height) y0 = y;
            y1 = y + 1;
            int left = 0;
            while (a[left] == b[left]) ++left;
            int right = screen_width;
            while (a[right - 1] == b[right - 1]) --right;
            if (left < x0) x0 = left;
            if (right > x1) x1 = right;
        }
    }
    bool unchanged = y0 >= y1;
    if (unchanged) x0 = 0, x1 = 1, y0 = 0, y1 = 1;

    // Pixels inside the rectangle that did not change are written in a
    // colour none of the changed ones has, made transparent: long runs of
    // one code that cost next to nothing. When the changed pixels use all
    // 256 colours, or nearly all pixels changed, every pixel is written as
    // it is.
    int key = NO_TRANSPARENT_COLOR;
    if (!first && !unchanged) {
        bool used[256] = {};
        int same = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                int i = y * screen_width + x;
                if (now[i] != was[i])
                    used[now[i]] = true;
                else
                    ++same;
            }
        // Keying out a few scattered pixels only breaks up the runs.
        if (same * 4 >= (x1 - x0) * (y1 - y0))
            for (int c = 0; c < 256 && key == NO_TRANSPARENT_COLOR; ++c)
                if (!used[c]) key = c;
    }

    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.DelayTime = int(until - rec.centiseconds);
    gcb.TransparentColor = key;
    rec.centiseconds = until;
    GifByteType ext[4];
    size_t ext_size = EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(rec.gif, GRAPHICS_EXT_FUNC_CODE, int(ext_size), ext) != GIF_OK)
        return false;

    int ox = x0 * rec.shape.scale, ow = (x1 - x0) * rec.shape.scale;
    int oy = shape_row_start(rec.shape, y0);
    int oh = shape_row_start(rec.shape, y1) - oy;
    if (unchanged) ow = oh = 1;  // one unchanged pixel
    if (EGifPutImageDesc(rec.gif, ox, oy, ow, oh, false, nullptr) != GIF_OK) return false;
    rec.row.resize(size_t(shape_width(rec.shape)));
    rec.masked.resize(screen_width);
    for (int y = y0; y < y1; ++y) {
        const uint8_t* source = now + y * screen_width;
        if (key != NO_TRANSPARENT_COLOR) {
            const uint8_t* before = was + y * screen_width;
            for (int x = x0; x < x1; ++x)
                rec.masked[x] = source[x] == before[x] ? uint8_t(key) : source[x];
            source = rec.masked.data();
        }
        shape_expand_row(rec.shape, source, x0, x1, rec.row.data());
        int rows = unchanged ? 1 : shape_row_start(rec.shape, y + 1) - shape_row_start(rec.shape, y);
        for (int r = 0; r < rows; ++r)
            if (EGifPutLine(rec.gif, rec.row.data(), ow) != GIF_OK) return false;
    }
    rec.shown.swap(rec.pending);
    ++rec.images;
    rec.pending_frame = 0;
    return !rec.write_failed;
}

}  // namespace

uint64_t demo_centiseconds(uint64_t frames) {
    // frames / 70.086 s = frames * 100000 / 70086 hundredths, rounded.
    return (frames * 200000 + 70086) / 140172;
}

bool gif_open(GifRecorder& rec, const std::string& path, const FrameShape& shape,
              uint64_t first_frame, std::string* error) {
    rec.shape = shape;
    rec.first_frame = first_frame;
    return atomic_open(rec.file, path, error);
}

bool gif_add_frame(GifRecorder& rec, uint64_t frame, const uint8_t* video,
                   const uint8_t (*dac)[3], std::string* error) {
    if (!rec.gif && !start(rec, dac)) return gif_error(rec, error);
    if (rec.pending_frame != 0 && !write_pending(rec, frame)) return gif_error(rec, error);
    rec.pending.assign(video, video + screen_width * screen_height);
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
    if (rec.pending_frame != 0 && !write_pending(rec, last_frame + 1)) {
        gif_error(rec, error);
        gif_abandon(rec);
        return false;
    }
    int err = 0;
    bool ok = EGifCloseFile(rec.gif, &err) == GIF_OK && !rec.write_failed;
    rec.gif = nullptr;
    if (!ok) {
        gif_error(rec, error);
        atomic_abandon(rec.file);
        return false;
    }
    return atomic_commit(rec.file, error);
}

void gif_abandon(GifRecorder& rec) {
    if (rec.gif) {
        int err = 0;
        EGifCloseFile(rec.gif, &err);
        rec.gif = nullptr;
    }
    atomic_abandon(rec.file);
}
