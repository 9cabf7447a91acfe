// The window that shows the 320x200 picture at 4:3, letterboxed in a window
// of any shape, with pixels sharp and rows and columns even. On a GPU the
// picture goes into a streaming texture, is scaled up by the smallest whole
// number that covers the picture's place in the window (nearest neighbour)
// and from there smoothly to that place. Where scaling runs on the processor
// the program does it in one step, sharp bilinear (hosts/sdl/sharp_scale.h),
// straight into the window's own pixels, with no renderer in between.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/sdl/sharp_scale.h"

#include "machine/screen.h"

constexpr int picture_width = screen_width;
constexpr int picture_height = screen_height;
// The picture's height at 4:3 in pixels of its width: 240.
constexpr int shown_height = picture_width * 3 / 4;

struct Screen {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    bool software = false;             // no renderer: scaled here into the window
    // GPU: the picture and its whole-number enlargement.
    SDL_Texture* picture = nullptr;    // 320x200 ARGB, streaming
    SDL_Texture* prescaled = nullptr;  // the picture times `prescale`, render target
    int prescale = 0;
    // Software: the picture in memory, scaled into the window's surface (or,
    // where that is not 32-bit RGB, into `converted` and copied from there).
    std::vector<uint32_t> picture_pixels;
    SDL_Surface* surface = nullptr;    // the window's, as last drawn into
    SDL_Surface* converted = nullptr;
    int surface_w = 0, surface_h = 0;
    SharpScaler scaler;
    bool exposed = false;              // the whole window to be shown again
    std::vector<SDL_Rect> changed_rects;
    // Full screen as a borderless window of the display's size, where no
    // window manager would make the window full screen; the size to go back to.
    bool borderless_full = false;
    SDL_Rect windowed{};
    bool fullscreen_at_start = false;
    // How the picture fills its place (hosts/sdl/settings.h).
    bool whole = false;                // whole window pixels per picture pixel
    bool square = false;               // square pixels (16:10) instead of 4:3
    bool vsync = false;                // presents wait for the display's refresh
    // The window's last size and place while not full screen.
    SDL_Rect last_windowed{};
    // Drawn into a window this program did not make (a screensaver's).
    bool foreign = false;
};

// Where the 4:3 picture goes in an output of w x h pixels: as large as fits,
// centred.
SDL_Rect letterbox(int w, int h);
// Where the picture goes in an output of w x h pixels for each way of
// scaling: sharp, as large as fits at 4:3 (letterbox) or 16:10; whole, the
// largest picture whose pixels are all the same block of whole output pixels,
// k wide and, at 4:3, k*6/5 rounded (1, 2, 4, 5, 6, 7, 8, 10... for k = 1,
// 2, 3...) or, square, k tall; a whole picture that does not fit even at
// k = 1 is scaled sharp instead. Centred.
SDL_Rect picture_place(int w, int h, bool whole, bool square);
// The smallest whole number k with 320k x 200k covering a place of w x h.
int prescale_for(int w, int h);

// The first window's size: the largest whole multiple of 320x240 that fits
// in two thirds of a usable desktop of w x h (1x at least), or as large a
// 4:3 window as fits in nine tenths of a desktop smaller than 480x360.
void initial_window_size(int usable_w, int usable_h, int* w, int* h);

// Opens a hidden window and its renderer: none when `software` is set (the
// picture is scaled here and written to the window's pixels, which go
// straight to the display), else SDL's choice (or the user's, in
// SDL_RENDER_DRIVER). On failure returns false with SDL's reason in *error,
// and leaves nothing open.
// `geometry` sizes and places the window (w 0: the default size, centred);
// `vsync` asks the renderer to wait for the display's refresh (it is in
// screen.vsync when it does). `foreign_window`, when not 0, is a window made
// by another program to draw into, at whatever size it has.
struct ScreenRequest {
    int w = 0, h = 0;
    bool placed = false;
    int x = 0, y = 0;
    bool vsync = false;
    uint64_t foreign_window = 0;
};
bool screen_open(Screen& screen, const char* title, bool software, std::string* error,
                 const ScreenRequest& request = {});
// Notes the window's size and place while it is not full screen.
void screen_note_geometry(Screen& screen);
// Whether the window is full screen now.
bool screen_fullscreen(const Screen& screen);
// Shows the window, full screen if screen.fullscreen_at_start.
void screen_show(Screen& screen);
void screen_hide(Screen& screen);
void screen_close(Screen& screen);
void screen_toggle_fullscreen(Screen& screen);
// False while the window is minimized or hidden: nothing to present then.
bool screen_visible(const Screen& screen);

// The picture's pixels for writing, rows *pitch pixels apart; then unlock.
uint32_t* screen_lock(Screen& screen, size_t* pitch);
void screen_unlock(Screen& screen);

// Draws the picture into the window at its size in real pixels (not
// points, so high-DPI screens get their full resolution) and presents it.
void screen_present(Screen& screen);
