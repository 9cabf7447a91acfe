#include "hosts/common/png_writer.h"

#include <png.h>

#include <cerrno>
#include <cstring>

#include "hosts/common/atomic_file.h"
#include "hosts/common/parameters.h"
#include "machine/screen.h"

namespace {

constexpr int width = screen_width;
constexpr int height = screen_height;

// libpng would print its own line ("libpng error: Write Error") before the
// caller says what failed in the program's words: its errors only end the
// encoding, and its warnings are not for the user.
[[noreturn]] void end_encoding(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void no_warning(png_structp, png_const_charp) {}

}  // namespace

bool encode_screen_png(FILE* stream, const uint8_t* video, const uint8_t (*dac)[3]) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, end_encoding, no_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, stream);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = png_color{dac_level_to_8bit(dac[i][0]), dac_level_to_8bit(dac[i][1]),
                               dac_level_to_8bit(dac[i][2])};
    png_set_PLTE(png, info, colours, 256);
    // Pixels 1.2 times as tall as wide: 6 per unit across, 5 down.
    png_set_pHYs(png, info, 6, 5, PNG_RESOLUTION_UNKNOWN);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(video + y * width));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool write_screen_png(const std::string& path, const uint8_t* video, const uint8_t (*dac)[3],
                      std::string* error) {
    AtomicFile file;
    if (!atomic_open(file, path, error)) return false;
    if (!encode_screen_png(file.stream, video, dac)) {
        // A write that failed (a full disk, a file size limit) says why.
        const int err = errno;
        *error = "cannot write " + escape_for_message(path) + ": " +
                 (ferror(file.stream) ? std::strerror(err) : "PNG encoding failed");
        atomic_abandon(file);
        return false;
    }
    return atomic_commit(file, error);
}
