// Getting to a display: which video driver, which renderer, and what the X
// server underneath can and cannot do.
#pragma once

#include <SDL.h>

#include <string>

// Opens the video system on a real display. SDL would fall back to an
// invisible off-screen driver where there is none, so the drivers are tried
// one by one: the one the user named in SDL_VIDEODRIVER, or those whose
// display is there. On failure says why in *missing.
bool open_video(std::string* missing);

// True when the picture should be scaled on the processor by the program
// itself, with SDL's software renderer: when the user asked for that renderer,
// or, with no renderer named in SDL_RENDER_DRIVER, when OpenGL would run on
// the processor anyway (Mesa's llvmpipe and softpipe, as under Xvfb or in a
// virtual machine) or is not there. The automatic choice asks OpenGL in a
// child process before the video system is opened here, so that this process
// never loads it. Call before open_video.
bool choose_software_rendering();

// X11 only (false elsewhere): whether a window manager that follows the
// desktop standards runs, which is what full screen is asked of.
bool window_manager_running(SDL_Window* window);

// X11 only: makes errors on a window that has been destroyed from outside
// (xdotool windowclose, xkill) harmless, and notes the destruction, instead
// of Xlib's default of ending the process. Call after the window exists.
void watch_for_window_destruction(SDL_Window* window);
// X11 only: calls `lost` (which must not return) when the connection to the
// display breaks (xkill, the server gone), instead of Xlib's default of
// ending the process with 1.
void watch_for_lost_display(void (*lost)());
// True once the window has been destroyed from outside.
bool window_destroyed();
// Looks at an SDL_SYSWMEVENT for the window's destruction.
void note_system_event(const SDL_Event& event);

// X11 only (0 elsewhere): the window a screensaver gives, for a program
// asked to draw into one: the root window when `root`, else the window named
// in $XSCREENSAVER_WINDOW, or 0. Call after open_video.
unsigned long screensaver_window(bool root);
