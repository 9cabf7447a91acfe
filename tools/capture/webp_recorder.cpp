#include "tools/capture/webp_recorder.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cerrno>
#include <cstring>

#include "hosts/common/png_writer.h"
#include "machine/screen.h"

namespace {

bool encoder_error(WebpRecorder& rec, std::string* error) {
    *error = "cannot write " + rec.file.target + ": WebP encoding failed (" +
             WebPAnimEncoderGetError(rec.encoder) + ")";
    return false;
}

}  // namespace

uint64_t demo_milliseconds(uint64_t frames) {
    // frames / 70.086 s = frames * 1000000 / 70086 ms, rounded.
    constexpr uint64_t rate = vga_frames_per_kilosecond;
    return (frames * 2000000 + rate) / (2 * rate);
}

bool webp_open(WebpRecorder& rec, const std::string& path, const FrameShape& shape,
               uint64_t first_frame, std::string* error) {
    rec.shape = shape;
    rec.first_frame = first_frame;
    if (!atomic_open(rec.file, path, error)) return false;
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) {
        *error = "cannot write " + path + ": the WebP library does not match its headers";
        atomic_abandon(rec.file);
        return false;
    }
    options.anim_params.loop_count = 0;  // for ever
    options.allow_mixed = 0;             // every frame lossless
    rec.encoder = WebPAnimEncoderNew(shape_width(shape), shape_height(shape), &options);
    if (!rec.encoder) {
        *error = "cannot write " + path + ": out of memory for the WebP encoder";
        atomic_abandon(rec.file);
        return false;
    }
    return true;
}

bool webp_add_frame(WebpRecorder& rec, uint64_t frame, const uint8_t* video,
                    const uint8_t (*dac)[3], std::string* error) {
    uint32_t colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = 0xff000000u | uint32_t(dac_level_to_8bit(dac[i][0])) << 16 |
                     uint32_t(dac_level_to_8bit(dac[i][1])) << 8 | dac_level_to_8bit(dac[i][2]);
    shape_picture(rec.shape, video, &rec.picture);
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return encoder_error(rec, error);
    picture.use_argb = 1;
    picture.width = shape_width(rec.shape);
    picture.height = shape_height(rec.shape);
    if (!WebPPictureAlloc(&picture)) {
        *error = "cannot write " + rec.file.target + ": out of memory for a WebP frame";
        return false;
    }
    for (int y = 0; y < picture.height; ++y) {
        uint32_t* out = picture.argb + size_t(y) * picture.argb_stride;
        const uint8_t* in = rec.picture.data() + size_t(y) * picture.width;
        for (int x = 0; x < picture.width; ++x) out[x] = colours[in[x]];
    }
    WebPConfig config;
    bool ok = WebPConfigInit(&config);
    config.lossless = 1;
    config.exact = 1;
    ok = ok && WebPAnimEncoderAdd(rec.encoder, &picture,
                                  int(demo_milliseconds(frame - rec.first_frame)), &config);
    WebPPictureFree(&picture);
    if (!ok) return encoder_error(rec, error);
    ++rec.frames;
    return true;
}

bool webp_finish(WebpRecorder& rec, uint64_t last_frame, std::string* error) {
    if (rec.frames == 0) {
        *error = "nothing to record into " + rec.file.target + ": the run showed " +
                 std::to_string(last_frame) + " frames, fewer than --from " +
                 std::to_string(rec.first_frame);
        webp_abandon(rec);
        return false;
    }
    WebPData data;
    WebPDataInit(&data);
    int end = int(demo_milliseconds(last_frame + 1 - rec.first_frame));
    if (!WebPAnimEncoderAdd(rec.encoder, nullptr, end, nullptr) ||
        !WebPAnimEncoderAssemble(rec.encoder, &data)) {
        encoder_error(rec, error);
        WebPDataClear(&data);
        webp_abandon(rec);
        return false;
    }
    bool written = std::fwrite(data.bytes, 1, data.size, rec.file.stream) == data.size;
    int saved = errno;
    WebPDataClear(&data);
    WebPAnimEncoderDelete(rec.encoder);
    rec.encoder = nullptr;
    if (!written) {
        *error = "cannot write " + rec.file.target + ": " + std::strerror(saved);
        atomic_abandon(rec.file);
        return false;
    }
    return atomic_commit(rec.file, error);
}

void webp_abandon(WebpRecorder& rec) {
    if (rec.encoder) WebPAnimEncoderDelete(rec.encoder);
    rec.encoder = nullptr;
    atomic_abandon(rec.file);
}
