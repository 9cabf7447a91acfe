// ribbonmelt: the demo in a desktop window. The program runs on the modelled
// PC; this host shows its video memory through the DAC, paces it to the VGA's
// refresh and types into its keyboard buffer what the user types.
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "hosts/common/dac_convert.h"
#include "hosts/sdl/keys.h"
#include "hosts/sdl/pacing.h"
#include "hosts/sdl/screen.h"
#include "hosts/sdl/screenshot.h"
#include "machine/fast_paths.h"
#include "machine/host.h"
#include "machine/model.h"

namespace {

Screen screen;
Pacer pacer;
KeyTranslation key_state;
std::vector<uint16_t> typed;
volatile std::sig_atomic_t stop_requested;

int64_t presenting_cpu_ns;  // for the frame log

uint32_t dac_table[256];
uint32_t dac_writes_seen;
bool dac_table_valid;

void on_stop_signal(int) { stop_requested = 1; }

void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Video memory through the DAC into the window's texture.
void upload_picture() {
    if (!dac_table_valid || dac_writes_seen != machine_dac_port_writes) {
        build_dac_table(machine_dac, dac_table);
        dac_writes_seen = machine_dac_port_writes;
        dac_table_valid = true;
    }
    size_t pitch;
    if (uint32_t* pixels = screen_lock(screen, &pitch)) {
        convert_picture(machine_video(), dac_table, pixels, pitch);
        screen_unlock(screen);
    }
}

void take_screenshot() {
    std::string name, error;
    if (save_screenshot(machine_video(), machine_dac, &name, &error))
        std::fprintf(stderr, "ribbonmelt: saved %s\n", name.c_str());
    else
        std::fprintf(stderr, "ribbonmelt: %s\n", error.c_str());
}

// Handles every event that has arrived; returns true when the window needs
// drawing again (it was resized or uncovered). Keys go into the BIOS buffer,
// a full buffer dropping them as the BIOS does. Closing the window ends the
// run as a normal end would.
bool handle_events(SDL_Event* first) {
    bool redraw = false;
    SDL_Event event;
    bool have = first != nullptr;
    if (have) event = *first;
    for (; have || SDL_PollEvent(&event); have = false) {
        switch (event.type) {
            case SDL_QUIT:
                machine_end_run();
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) machine_end_run();
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                    event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    redraw = true;
                break;
            case SDL_RENDER_TARGETS_RESET:
            case SDL_RENDER_DEVICE_RESET:
                redraw = true;
                break;
            default:
                switch (translate_event(key_state, event, typed)) {
                    case HostKey::toggle_fullscreen:
                        screen_toggle_fullscreen(screen);
                        redraw = true;
                        break;
                    case HostKey::screenshot:
                        take_screenshot();
                        break;
                    case HostKey::none:
                        break;
                }
        }
    }
    translate_flush(key_state, typed);
    for (uint16_t key : typed) machine_push_key(key);
    typed.clear();
    return redraw;
}

}  // namespace

// A frame is complete: show it when it is due, then take in what the user did.
void host_keyboard_poll() {
    if (stop_requested) machine_end_run();
    upload_picture();
    pacer_wait(pacer, &stop_requested);
    if (stop_requested) machine_end_run();
    if (pacer.log) {
        pacer_log_present(pacer, thread_cpu_ns() - presenting_cpu_ns);
        int64_t before = thread_cpu_ns();
        screen_present(screen);
        presenting_cpu_ns += thread_cpu_ns() - before;
    } else {
        screen_present(screen);
    }
    handle_events(nullptr);
    if (stop_requested) machine_end_run();
}

// The program waits for a key: sleep until the user does something.
void host_keyboard_wait() {
    for (;;) {
        if (stop_requested) machine_end_run();
        SDL_Event event;
        // A bounded wait, so that a signal is seen soon even if no event
        // follows it.
        bool got = SDL_WaitEventTimeout(&event, 100) != 0;
        if (got && handle_events(&event)) screen_present(screen);
        if (machine_keys_waiting() > 0) {
            // Whenever the program goes on, it goes on at the normal rate.
            pacer_restart(pacer);
            return;
        }
    }
}

void host_video_mode(uint8_t mode) {
    if (!screen.window) return;
    if (mode == 0x13) {
        screen_show(screen);
        pacer_restart(pacer);
    } else {
        screen_hide(screen);
    }
}

void host_exit(int) {}

namespace {

void close_window() {
    screen_close(screen);
    pacer_close_log(pacer);
    SDL_Quit();
    std::fflush(stdout);
}

bool set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Opens the video system on a real display. SDL would fall back to an
// invisible off-screen driver where there is none, so the drivers are tried
// one by one: the one the user named in SDL_VIDEODRIVER, or those whose
// display is there. On failure says why in *missing.
bool open_video(std::string* missing) {
    std::vector<const char*> drivers;
    if (set("SDL_VIDEODRIVER")) {
        drivers.push_back(nullptr);  // as the user said
    } else {
        if (set("DISPLAY")) drivers.push_back("x11");
        if (set("WAYLAND_DISPLAY")) drivers.push_back("wayland");
        if (access("/dev/dri", F_OK) == 0 && !set("DISPLAY") && !set("WAYLAND_DISPLAY"))
            drivers.push_back("KMSDRM");
    }
    const char* no_display =
        "no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    if (drivers.empty()) {
        *missing = no_display;
        return false;
    }
    std::string errors;
    for (const char* driver : drivers) {
        if (driver) SDL_SetHint(SDL_HINT_VIDEODRIVER, driver);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
        errors += errors.empty() ? "" : "; ";
        if (driver && std::string(driver) == "x11")
            errors += std::string("X display ") + std::getenv("DISPLAY") + " does not answer";
        else if (driver && std::string(driver) == "wayland")
            errors += std::string("Wayland display ") + std::getenv("WAYLAND_DISPLAY") +
                      " does not answer";
        else
            errors += SDL_GetError();
    }
    // Without a desktop, the console's graphics were only worth a try.
    if (!set("SDL_VIDEODRIVER") && !set("DISPLAY") && !set("WAYLAND_DISPLAY"))
        *missing = no_display;
    else
        *missing = "cannot open the display (" + errors + ")";
    return false;
}

}  // namespace

int main(int, char**) {
    // Arguments are ignored, as the program always did.
    SDL_SetMainReady();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    std::string missing, error;
    bool opened = open_video(&missing);
    if (opened && !screen_open(screen, "ribbonmelt", &error)) {
        missing = "cannot open a window (" + error + ")";
        opened = false;
    }
    if (!opened) {
        std::fprintf(stderr, "ribbonmelt: %s; ribbonmelt-capture runs the demo headless\n",
                     missing.c_str());
        SDL_Quit();
        return 1;
    }
    if (const char* path = std::getenv("RIBBONMELT_FRAME_LOG"); path && *path)
        if (!pacer_open_log(pacer, path))
            std::fprintf(stderr, "ribbonmelt: cannot write the frame log %s\n", path);
    install_signal_handlers();

    fast_paths = fastest_paths();
    reset_program_state();
    int code = 0;
    machine_run(MachineConfig{}, run_program, &code);
    close_window();
    return code;
}
