/*
 * Opens an SDL window with a renderer and a streaming texture, and draws each frame in two steps
 * through a second texture a whole number of times larger. The functions share one Screen, which
 * screen_open must have filled before the others are used. A frame goes through screen_lock, the
 * caller's writing, screen_unlock and screen_present. The larger texture is made by screen_present
 * when first needed and again whenever the factor changes, while screen_close releases everything
 * and resets the struct.
 */
#include "hosts/sdl/screen.h"

#include <algorithm>

namespace {

// A fresh window is three times the 320x240 screen, smaller where the
// desktop is.
void initial_size(int* w, int* h) {
    *w = 960;
    *h = 720;
    SDL_Rect usable;
    // Nine tenths of each side leaves room around the window. A usable area of 1280x720 allows
    // 1152 across, but 648 down means 864 across at 4:3, so the window opens at 864x648.
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        int fit = std::min(usable.w * 9 / 10, usable.h * 9 / 10 * 4 / 3);
        if (fit < *w) {
            *w = std::max(fit, 320);
            *h = *w * 3 / 4;
        }
    }
}

// True when the renderer draws with OpenGL that runs on the processor
// (Mesa's llvmpipe and softpipe, as under Xvfb or in a virtual machine).
// There SDL's own software renderer scales the picture at a fraction of the
// cost.
bool renders_gl_in_software(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    // Comparing six characters lets the names that go on after "opengl", such as "opengles2", pass
    // too.
    if (SDL_GetRendererInfo(renderer, &info) != 0 || SDL_strncmp(info.name, "opengl", 6) != 0)
        return false;
    using GetString = const unsigned char* (*)(unsigned);
    // Looked up at run time, so the program needs no GL library at link time. It relies on the GL
    // context that creating the renderer has set up.
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!get_string) return false;
    const unsigned gl_renderer = 0x1F01;
    const char* name = reinterpret_cast<const char*>(get_string(gl_renderer));
    return name && (SDL_strstr(name, "llvmpipe") || SDL_strstr(name, "softpipe") ||
                    SDL_strstr(name, "Software Rasterizer"));
}

// The index is a place in SDL's driver list, as SDL_CreateRenderer takes it. Callers must test for
// -1, which SDL_CreateRenderer would read as "any driver that fits".
int software_renderer_index() {
    for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && SDL_strcmp(info.name, "software") == 0)
            return i;
    }
    return -1;
}

SDL_Renderer* create_renderer(SDL_Window* window) {
    // No vsync: frames are paced to the VGA's refresh, not the monitor's.
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_TARGETTEXTURE);
    const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    // A driver asked for through the hint is kept even when it is slow. A null renderer is passed
    // on for screen_open to report.
    if (!renderer || (asked && *asked) || !renders_gl_in_software(renderer)) return renderer;
    int software = software_renderer_index();
    if (software < 0) return renderer;
    // SDL allows a window one renderer at a time, so the first must go before its replacement is
    // made.
    SDL_DestroyRenderer(renderer);
    // The window's pixels straight to the display, not through OpenGL again.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    renderer = SDL_CreateRenderer(window, software, SDL_RENDERER_TARGETTEXTURE);
    // The first renderer is gone by now, so if the software one fails, SDL's own choice is made
    // once more.
    return renderer ? renderer : SDL_CreateRenderer(window, -1, SDL_RENDERER_TARGETTEXTURE);
}

}  // namespace

// Compares the two shapes by cross-multiplying in 64 bits, so nothing is rounded or overflows,
// then takes one side whole and rounds the other to the nearest pixel. For 1920x1080, 5760 > 4320,
// so the height stays 1080, the width is 4321 / 3 = 1440, and x is 240.
SDL_Rect letterbox(int w, int h) {
    SDL_Rect r;
    if (int64_t{w} * 3 > int64_t{h} * 4) {
        r.h = h;
        r.w = static_cast<int>((int64_t{h} * 4 + 1) / 3);
    } else {
        r.w = w;
        r.h = static_cast<int>((int64_t{w} * 3 + 2) / 4);
    }
    r.w = std::min(r.w, w);
    r.h = std::min(r.h, h);
    r.x = (w - r.w) / 2;
    r.y = (h - r.h) / 2;
    return r;
}

// Each division rounds up, and the larger factor wins so that both sides are covered. A place of
// 1440x1080 needs 5 across and 6 down, so 6: a 1920x1200 texture that is then shrunk to the place.
// The 1 keeps the factor usable for an empty place.
int prescale_for(int w, int h) {
    int kx = (w + picture_width - 1) / picture_width;
    int ky = (h + picture_height - 1) / picture_height;
    return std::max({kx, ky, 1});
}

bool screen_open(Screen& screen, const char* title, std::string* error) {
    int w, h;
    initial_size(&w, &h);
    screen.window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                     SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE |
                                         SDL_WINDOW_ALLOW_HIGHDPI);
    if (screen.window) {
        SDL_SetWindowMinimumSize(screen.window, picture_width / 2, picture_height / 2);
        screen.renderer = create_renderer(screen.window);
    }
    // Each step runs only if the one before it worked, so the one test of the picture below
    // catches a failure of the window, the renderer or the texture.
    if (screen.renderer)
        screen.picture = SDL_CreateTexture(screen.renderer, SDL_PIXELFORMAT_ARGB8888,
                                           SDL_TEXTUREACCESS_STREAMING, picture_width,
                                           picture_height);
    // The reason is copied before screen_close, whose SDL calls could replace it.
    if (!screen.picture) {
        *error = SDL_GetError();
        screen_close(screen);
        return false;
    }
    SDL_SetTextureScaleMode(screen.picture, SDL_ScaleModeNearest);
    // Every pixel is opaque: copying is cheaper than blending.
    SDL_SetTextureBlendMode(screen.picture, SDL_BLENDMODE_NONE);
    return true;
}

void screen_show(Screen& screen) {
    SDL_ShowWindow(screen.window);
    SDL_RaiseWindow(screen.window);
}

void screen_hide(Screen& screen) { SDL_HideWindow(screen.window); }

// Textures go before the renderer that owns them, and the renderer before its window. The null
// tests let this clean up a half-opened screen, and the reset makes a second call do nothing.
void screen_close(Screen& screen) {
    if (screen.prescaled) SDL_DestroyTexture(screen.prescaled);
    if (screen.picture) SDL_DestroyTexture(screen.picture);
    if (screen.renderer) SDL_DestroyRenderer(screen.renderer);
    if (screen.window) SDL_DestroyWindow(screen.window);
    screen = Screen{};
}

void screen_toggle_fullscreen(Screen& screen) {
    // The state is asked of the window rather than kept in Screen, so the two cannot disagree.
    bool full = SDL_GetWindowFlags(screen.window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(screen.window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    // Full screen is the whole screen for the demo, without a mouse pointer.
    SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
}

// SDL gives the row length in bytes, turned here into pixels; it may be more than the picture's
// width, so rows must be stepped by *pitch. The old pixels may not be there after locking, so the
// whole picture has to be written. On null, *pitch is not set and there is nothing to unlock.
uint32_t* screen_lock(Screen& screen, size_t* pitch) {
    void* pixels;
    int bytes;
    if (SDL_LockTexture(screen.picture, nullptr, &pixels, &bytes) != 0) return nullptr;
    *pitch = static_cast<size_t>(bytes) / sizeof(uint32_t);
    return static_cast<uint32_t*>(pixels);
}

void screen_unlock(Screen& screen) { SDL_UnlockTexture(screen.picture); }

void screen_present(Screen& screen) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(screen.renderer, &w, &h);
    // The clear paints the black bars around the picture.
    SDL_SetRenderDrawColor(screen.renderer, 0, 0, 0, 255);
    SDL_RenderClear(screen.renderer);
    if (w > 0 && h > 0) {
        SDL_Rect place = letterbox(w, h);
        int k = prescale_for(place.w, place.h);
        // Resizing within the same factor keeps the texture. If making it fails, the factor goes
        // back to 0 and the next frame tries again.
        if (k != screen.prescale || !screen.prescaled) {
            if (screen.prescaled) SDL_DestroyTexture(screen.prescaled);
            screen.prescaled = SDL_CreateTexture(screen.renderer, SDL_PIXELFORMAT_ARGB8888,
                                                 SDL_TEXTUREACCESS_TARGET, picture_width * k,
                                                 picture_height * k);
            screen.prescale = screen.prescaled ? k : 0;
            if (screen.prescaled) {
                SDL_SetTextureScaleMode(screen.prescaled, SDL_ScaleModeLinear);
                SDL_SetTextureBlendMode(screen.prescaled, SDL_BLENDMODE_NONE);
            }
        }
        // The first copy fills the whole target by the exact factor. The target must be set back
        // to the window before the second copy, which does the smooth scaling to the place.
        if (screen.prescaled && SDL_SetRenderTarget(screen.renderer, screen.prescaled) == 0) {
            SDL_RenderCopy(screen.renderer, screen.picture, nullptr, nullptr);
            SDL_SetRenderTarget(screen.renderer, nullptr);
            SDL_RenderCopy(screen.renderer, screen.prescaled, nullptr, &place);
        } else {
            // No render targets: straight to the window, sharp but with uneven rows.
            SDL_RenderCopy(screen.renderer, screen.picture, nullptr, &place);
        }
    }
    SDL_RenderPresent(screen.renderer);
}
