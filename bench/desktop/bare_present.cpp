// The yardstick for the desktop program's own cost: a loop that does nothing
// but what the window costs anyway. It puts a fixed 320x200 picture into the
// same streaming texture each frame and presents it the same way (the same
// window, renderer, two-step scaling and pacing), without the machine model
// and without the DAC conversion. It runs until its window is closed or it
// gets SIGINT or SIGTERM; RIBBONMELT_FRAME_LOG=path logs its frames like the
// program does. --fullscreen starts it in full screen, as the program's
// option does.
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hosts/sdl/display.h"
#include "hosts/sdl/pacing.h"
#include "hosts/sdl/window.h"

namespace {

volatile std::sig_atomic_t stop_requested;

void on_stop_signal(int) { stop_requested = 1; }

}  // namespace

int main(int argc, char** argv) {
    SDL_SetMainReady();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    Screen screen;
    screen.fullscreen_at_start = argc > 1 && std::strcmp(argv[1], "--fullscreen") == 0;
    std::string error;
    const bool software = choose_software_rendering();
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || !screen_open(screen, "bare_present", software, &error)) {
        std::fprintf(stderr, "bare_present: cannot open a window: %s\n",
                     error.empty() ? SDL_GetError() : error.c_str());
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    Pacer pacer;
    if (const char* path = std::getenv("RIBBONMELT_FRAME_LOG"); path && *path)
        pacer_open_log(pacer, path);

    // Colour bands, already in the texture's format.
    std::vector<uint32_t> picture(picture_width * picture_height);
    for (int y = 0; y < picture_height; ++y)
        for (int x = 0; x < picture_width; ++x)
            picture[y * picture_width + x] =
                0xFF000000u | uint32_t((x * 4) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF);

    int64_t presenting_cpu_ns = 0;
    screen_show(screen);
    pacer_restart(pacer);
    for (;;) {
        size_t pitch;
        if (uint32_t* pixels = screen_lock(screen, &pitch)) {
            for (int y = 0; y < picture_height; ++y)
                std::memcpy(pixels + y * pitch, picture.data() + y * picture_width,
                            picture_width * sizeof(uint32_t));
            screen_unlock(screen);
        }
        pacer_wait(pacer, &stop_requested);
        if (stop_requested) break;
        pacer_log_present(pacer, thread_cpu_ns() - presenting_cpu_ns);
        int64_t before = thread_cpu_ns();
        screen_present(screen);
        presenting_cpu_ns += thread_cpu_ns() - before;
        SDL_Event event;
        bool quit = false;
        while (SDL_PollEvent(&event))
            if (event.type == SDL_QUIT) quit = true;
        if (quit || stop_requested) break;
    }
    pacer_close_log(pacer);
    screen_close(screen);
    SDL_Quit();
    return 0;
}
