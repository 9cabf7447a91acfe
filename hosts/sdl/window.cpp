/*
 * Opens, places and redraws the window that shows the picture, over one of two paths that
 * screen_open settles: scaling on the processor into the window's surface, or a renderer with
 * textures. For a frame, pixels are written between screen_lock and screen_unlock, then
 * screen_present asks for the picture's rectangle and scales into it. The functions share their
 * state through the Screen passed in, whose software flag tells lock, unlock and present which
 * path holds.
 */
#include "hosts/sdl/window.h"

#include <algorithm>

#include "hosts/sdl/display.h"

namespace {

bool direct_format(const SDL_Surface* surface) {
    // Our 0xFFRRGGBB pixels are the same in both.
    return surface->format->format == SDL_PIXELFORMAT_RGB888 ||
           surface->format->format == SDL_PIXELFORMAT_ARGB8888;
}

// After a resize: a new surface, the plan for its size, borders to clear.
bool prepare_surface(Screen& screen, SDL_Surface* surface) {
    // The converted surface has the old size, so it goes first. Clearing screen.surface as well
    // means that a failure below leaves a mismatch, and the next present tries again.
    if (screen.converted) SDL_FreeSurface(screen.converted);
    screen.converted = nullptr;
    screen.surface = nullptr;
    if (!direct_format(surface)) {
        screen.converted =
            SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!screen.converted) return false;
    }
    screen.surface = surface;
    screen.surface_w = surface->w;
    screen.surface_h = surface->h;
    SDL_Rect place = picture_place(surface->w, surface->h, screen.whole, screen.square);
    sharp_scale_prepare(screen.scaler, surface->w, surface->h, place.x, place.y, place.w, place.h);
    return true;
}

void present_software(Screen& screen) {
    SDL_Surface* surface = SDL_GetWindowSurface(screen.window);
    if (!surface || surface->w <= 0 || surface->h <= 0) return;
    // The size is compared as well as the pointer, since a new surface may land at the address of
    // a freed one.
    const bool resized = surface != screen.surface || surface->w != screen.surface_w ||
                         surface->h != screen.surface_h;
    if (resized && !prepare_surface(screen, surface)) return;
    SDL_Surface* target = screen.converted ? screen.converted : surface;
    if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return;
    // The window's pixels stay as drawn between frames: the borders, once
    // cleared, stay black, and rows whose picture rows did not change stay.
    sharp_scale(screen.scaler, screen.picture_pixels.data(), static_cast<uint32_t*>(target->pixels),
                static_cast<size_t>(target->pitch) / sizeof(uint32_t), resized);
    if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
    if (screen.converted) SDL_BlitSurface(screen.converted, nullptr, surface, nullptr);
    if (resized || screen.exposed) {
        SDL_UpdateWindowSurface(screen.window);
        screen.exposed = false;
    } else if (!screen.scaler.bands.empty()) {
        // Only what changed.
        std::vector<SDL_Rect>& rects = screen.changed_rects;
        // Cleared, not rebuilt, so the storage serves the next frame. A band [10, 25) becomes a
        // rectangle 15 rows high from row 10, as wide as the picture.
        rects.clear();
        for (auto [first, end] : screen.scaler.bands)
            rects.push_back(SDL_Rect{screen.scaler.x, first, screen.scaler.w, end - first});
        SDL_UpdateWindowSurfaceRects(screen.window, rects.data(), static_cast<int>(rects.size()));
    }
}

void set_fullscreen(Screen& screen, bool on) {
    if (on) {
        if (window_manager_running(screen.window)) {
            SDL_SetWindowFullscreen(screen.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        } else {
            // Nobody to ask: the window itself takes the whole display.
            SDL_Rect display;
            if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(screen.window), &display) != 0)
                return;
            // Read before the border, place and size change, because the way back restores these
            // values.
            SDL_GetWindowPosition(screen.window, &screen.windowed.x, &screen.windowed.y);
            SDL_GetWindowSize(screen.window, &screen.windowed.w, &screen.windowed.h);
            SDL_SetWindowBordered(screen.window, SDL_FALSE);
            SDL_SetWindowPosition(screen.window, display.x, display.y);
            SDL_SetWindowSize(screen.window, display.w, display.h);
            SDL_RaiseWindow(screen.window);
            screen.borderless_full = true;
        }
    } else if (screen.borderless_full) {
        // SDL's own full-screen flag was not set on this path, so only borderless_full tells that
        // the border, size and place have to be put back by hand.
        SDL_SetWindowBordered(screen.window, SDL_TRUE);
        SDL_SetWindowSize(screen.window, screen.windowed.w, screen.windowed.h);
        SDL_SetWindowPosition(screen.window, screen.windowed.x, screen.windowed.y);
        screen.borderless_full = false;
    } else {
        SDL_SetWindowFullscreen(screen.window, 0);
    }
    // Full screen is the whole screen for the demo, without a mouse pointer.
    SDL_ShowCursor(on ? SDL_DISABLE : SDL_ENABLE);
}

}  // namespace

void initial_window_size(int usable_w, int usable_h, int* w, int* h) {
    // Whole division makes k the multiple that fits both axes: 1920x1080 gives min(1280 / 320, 720
    // / 240) = 3, so 960x720. A 400x300 desktop gives k = 0 and takes the last branch: min(360,
    // 270 * 4 / 3) = 360 wide, 270 high.
    int k = std::min(usable_w * 2 / 3 / picture_width, usable_h * 2 / 3 / shown_height);
    if (k >= 1) {
        *w = picture_width * k;
        *h = shown_height * k;
        return;
    }
    *w = std::max(std::min(usable_w * 9 / 10, usable_h * 9 / 10 * 4 / 3), picture_width / 2);
    *h = *w * 3 / 4;
}

SDL_Rect letterbox(int w, int h) {
    SDL_Rect r;
    // Cross-multiplied in 64 bits to compare the shapes without rounding or overflow. 1920x1080
    // gives 5760 > 4320, so the height limits: the width is 4321 / 3 = 1440 and x is 240. The
    // added 1 and 2 round to the nearest pixel.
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

SDL_Rect picture_place(int w, int h, bool whole, bool square) {
    if (whole) {
        auto tall = [&](int k) { return square ? k : (6 * k + 2) / 5; };
        // This k allows for square pixels, so at 4:3 the picture can still be too tall and the
        // loop steps down. For 1920x1080 k starts at 5, whose 1200 rows don't fit, and ends at 4:
        // 1280x1000 at (320, 40).
        int k = std::min(w / picture_width, h / picture_height);
        while (k > 0 && picture_height * tall(k) > h) --k;
        if (k > 0) {
            SDL_Rect r{0, 0, picture_width * k, picture_height * tall(k)};
            r.x = (w - r.w) / 2;
            r.y = (h - r.h) / 2;
            return r;
        }
    }
    if (!square) return letterbox(w, h);
    SDL_Rect r;
    if (int64_t{w} * picture_height > int64_t{h} * picture_width) {
        r.h = h;
        r.w = static_cast<int>((int64_t{h} * picture_width + picture_height / 2) / picture_height);
    } else {
        r.w = w;
        r.h = static_cast<int>((int64_t{w} * picture_height + picture_width / 2) / picture_width);
    }
    // std::clamp needs an upper bound of at least 1; the present paths here turn away an empty
    // output before asking for a place.
    r.w = std::clamp(r.w, 1, w);
    r.h = std::clamp(r.h, 1, h);
    r.x = (w - r.w) / 2;
    r.y = (h - r.h) / 2;
    return r;
}

int prescale_for(int w, int h) {
    // Rounded up on each axis, and the larger wins, so that the smooth step after it never
    // enlarges. A 1440x1080 place gives 5 and 6, hence k = 6 and a 1920x1200 enlargement.
    int kx = (w + picture_width - 1) / picture_width;
    int ky = (h + picture_height - 1) / picture_height;
    return std::max({kx, ky, 1});
}

bool screen_open(Screen& screen, const char* title, bool software, std::string* error,
                 const ScreenRequest& request) {
    int w = 960, h = 720;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0)
        initial_window_size(usable.w, usable.h, &w, &h);
    if (request.w > 0 && request.h > 0) {
        w = std::max(request.w, picture_width / 2);
        h = std::max(request.h, picture_height / 2);
    }
    if (request.foreign_window) {
        screen.window = SDL_CreateWindowFrom(reinterpret_cast<const void*>(
            static_cast<uintptr_t>(request.foreign_window)));
        screen.foreign = screen.window != nullptr;
    } else {
        const int x = request.placed ? request.x : int(SDL_WINDOWPOS_CENTERED);
        const int y = request.placed ? request.y : int(SDL_WINDOWPOS_CENTERED);
        // Created hidden so that nothing appears before screen_show, which can make it full screen
        // first.
        screen.window = SDL_CreateWindow(title, x, y, w, h,
                                         SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE |
                                             SDL_WINDOW_ALLOW_HIGHDPI);
        if (screen.window)
            SDL_SetWindowMinimumSize(screen.window, picture_width / 2, picture_height / 2);
    }
    if (screen.window && software) {
        // The window's pixels in memory, shown with the X server's shared
        // memory images and not through OpenGL (unless the user's
        // SDL_FRAMEBUFFER_ACCELERATION says otherwise).
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // Fetched now, after the hint that it depends on, so that a window without a usable
        // surface fails here and not at the first frame.
        if (!SDL_GetWindowSurface(screen.window)) {
            *error = SDL_GetError();
            screen_close(screen);
            return false;
        }
        screen.software = true;
        screen.picture_pixels.assign(picture_width * picture_height, 0xFF000000u);
        return true;
    }
    // Without vsync frames are paced to the program's rate, not the monitor's.
    if (screen.window)
        screen.renderer = SDL_CreateRenderer(
            screen.window, -1,
            SDL_RENDERER_TARGETTEXTURE | (request.vsync ? SDL_RENDERER_PRESENTVSYNC : 0));
    SDL_RendererInfo info;
    if (screen.renderer && SDL_GetRendererInfo(screen.renderer, &info) == 0)
        screen.vsync = request.vsync && (info.flags & SDL_RENDERER_PRESENTVSYNC);
    if (screen.renderer)
        screen.picture = SDL_CreateTexture(screen.renderer, SDL_PIXELFORMAT_ARGB8888,
                                           SDL_TEXTUREACCESS_STREAMING, picture_width,
                                           picture_height);
    // One test covers the window, the renderer and the texture, since each is made only if the one
    // before it was.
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

void screen_note_geometry(Screen& screen) {
    // A hidden, minimized or full-screen window has no windowed place worth noting, so the last
    // good values stay.
    if (!screen.window || screen.foreign || screen_fullscreen(screen) ||
        (SDL_GetWindowFlags(screen.window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)))
        return;
    SDL_GetWindowPosition(screen.window, &screen.last_windowed.x, &screen.last_windowed.y);
    SDL_GetWindowSize(screen.window, &screen.last_windowed.w, &screen.last_windowed.h);
    // The window manager places the frame where a new window is asked to go:
    // the place to remember is the frame's, left of and above the window.
    int top = 0, left = 0;
    if (SDL_GetWindowBordersSize(screen.window, &top, &left, nullptr, nullptr) == 0) {
        screen.last_windowed.x -= left;
        screen.last_windowed.y -= top;
    }
}

bool screen_fullscreen(const Screen& screen) {
    // SDL_WINDOW_FULLSCREEN_DESKTOP is more than one bit and shares one with plain full screen, so
    // the masked value must equal it whole.
    return screen.window &&
           (screen.borderless_full ||
            (SDL_GetWindowFlags(screen.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
                SDL_WINDOW_FULLSCREEN_DESKTOP);
}

void screen_show(Screen& screen) {
    if (screen.foreign) return;  // shown by its owner
    if (screen.fullscreen_at_start) {
        // Cleared so that a later hide and show leaves the mode alone. Going full screen comes
        // before showing so that the small window is not seen first.
        screen.fullscreen_at_start = false;
        set_fullscreen(screen, true);
    }
    SDL_ShowWindow(screen.window);
    SDL_RaiseWindow(screen.window);
}

void screen_hide(Screen& screen) { SDL_HideWindow(screen.window); }

void screen_close(Screen& screen) {
    if (screen.converted) SDL_FreeSurface(screen.converted);
    if (screen.prescaled) SDL_DestroyTexture(screen.prescaled);
    if (screen.picture) SDL_DestroyTexture(screen.picture);
    if (screen.renderer) SDL_DestroyRenderer(screen.renderer);
    if (screen.window) SDL_DestroyWindow(screen.window);
    // Null pointers make a second close do nothing, but the settings and last_windowed are reset
    // too, so read them before.
    screen = Screen{};
}

void screen_toggle_fullscreen(Screen& screen) {
    if (screen.foreign) return;
    // Must come before the switch: on the way in it is the last chance to note the windowed place,
    // on the way out it does nothing.
    screen_note_geometry(screen);
    set_fullscreen(screen, !screen_fullscreen(screen));
}

bool screen_visible(const Screen& screen) {
    return screen.window &&
           !(SDL_GetWindowFlags(screen.window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
}

uint32_t* screen_lock(Screen& screen, size_t* pitch) {
    if (screen.software) {
        *pitch = picture_width;
        return screen.picture_pixels.data();
    }
    void* pixels;
    int bytes;
    // Locking a streaming texture gives memory for writing only, which need not hold the last
    // frame, so the caller must fill every pixel. After null there is nothing to unlock.
    if (SDL_LockTexture(screen.picture, nullptr, &pixels, &bytes) != 0) return nullptr;
    *pitch = static_cast<size_t>(bytes) / sizeof(uint32_t);
    return static_cast<uint32_t*>(pixels);
}

void screen_unlock(Screen& screen) {
    if (!screen.software) SDL_UnlockTexture(screen.picture);
}

void screen_present(Screen& screen) {
    if (screen.software) {
        present_software(screen);
        return;
    }
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(screen.renderer, &w, &h);
    SDL_SetRenderDrawColor(screen.renderer, 0, 0, 0, 255);
    // Cleared each frame because the back buffer's contents are undefined after a present; this
    // also paints the borders.
    SDL_RenderClear(screen.renderer);
    if (w > 0 && h > 0) {
        SDL_Rect place = picture_place(w, h, screen.whole, screen.square);
        // When whole scaling doesn't fit, picture_place returns a sharp place under 320 wide or
        // 200 high, which fails this test.
        if (screen.whole && place.w % picture_width == 0 && place.h % picture_height == 0) {
            // Whole blocks: straight from the picture, nearest neighbour.
            SDL_RenderCopy(screen.renderer, screen.picture, nullptr, &place);
            SDL_RenderPresent(screen.renderer);
            return;
        }
        int k = prescale_for(place.w, place.h);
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
        if (screen.prescaled && SDL_SetRenderTarget(screen.renderer, screen.prescaled) == 0) {
            // Each picture pixel becomes a k by k block here, so the linear step to the window
            // blends only at block edges. The target must go back to null first, or that copy
            // would not reach the window.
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
