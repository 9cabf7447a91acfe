// The window's icon (_NET_WM_ICON on X11): the 64-pixel icon, carried in the
// program, so that a window shows it wherever the program was installed.
#pragma once

#include <SDL.h>

void set_window_icon(SDL_Window* window);
