// The window that shows the 320x200 picture at 4:3, letterboxed in a window
// of any shape. The picture goes into a streaming texture, is scaled up by
// the smallest whole number that covers the picture's place in the window
// (nearest neighbour, so pixels stay sharp), and from there smoothly to that
// place, so that rows and columns come out even.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

#include "machine/screen.h"

constexpr int picture_width = screen_width;
constexpr int picture_height = screen_height;

struct Screen {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* picture = nullptr;    // 320x200 ARGB, streaming
    SDL_Texture* prescaled = nullptr;  // the picture times `prescale`, render target
    int prescale = 0;
};

// Where the 4:3 picture goes in an output of w x h pixels: as large as fits,
// centred.
SDL_Rect letterbox(int w, int h);
// The smallest whole number k with 320k x 200k covering a place of w x h.
int prescale_for(int w, int h);

// Opens a hidden window and its renderer. On failure returns false with
// SDL's reason in *error, and leaves nothing open.
bool screen_open(Screen& screen, const char* title, std::string* error);
void screen_show(Screen& screen);
void screen_hide(Screen& screen);
void screen_close(Screen& screen);
void screen_toggle_fullscreen(Screen& screen);

// The picture's pixels for writing, rows *pitch pixels apart; then unlock.
uint32_t* screen_lock(Screen& screen, size_t* pitch);
void screen_unlock(Screen& screen);

// Draws the picture into the window at its size in real pixels (not
// points, so high-DPI screens get their full resolution) and presents it.
void screen_present(Screen& screen);
