/*
 * Decodes the embedded PNG to RGBA and hands it to SDL as the window's icon; if decoding fails,
 * the window keeps the icon it had.
 */
#include "hosts/sdl/window_icon.h"

#include <png.h>

#include <cstdint>
#include <vector>

// data/icons/ribbonmelt-64.png, embedded by the build.
extern const uint8_t window_icon_png[];
extern const size_t window_icon_png_size;

void set_window_icon(SDL_Window* window) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, window_icon_png, window_icon_png_size)) return;
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) return;
    // The surface borrows the vector's memory instead of copying it, so pixels must outlive icon.
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
        pixels.data(), static_cast<int>(png.width), static_cast<int>(png.height), 32,
        static_cast<int>(png.width * 4), SDL_PIXELFORMAT_RGBA32);
    if (!icon) return;
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}
