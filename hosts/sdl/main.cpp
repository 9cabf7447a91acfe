// ribbonmelt: the demo in a desktop window. The program runs on the modelled
// PC; this host shows its video memory through the DAC, paces it to the VGA's
// refresh and types into its keyboard buffer what the user types.
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "hosts/common/atomic_file.h"
#include "hosts/common/dac_convert.h"
#include "hosts/common/out_of_memory.h"
#include "hosts/common/posix_dos.h"
#include "hosts/sdl/display.h"
#include "hosts/sdl/keys.h"
#include "hosts/sdl/options.h"
#include "hosts/sdl/pacing.h"
#include "hosts/sdl/player.h"
#include "hosts/sdl/player_options.h"
#include "hosts/sdl/window.h"
#include "hosts/sdl/screenshot.h"
#include "hosts/sdl/session.h"
#include "hosts/sdl/settings.h"
#include "hosts/sdl/window_icon.h"
#include "machine/fast_paths.h"
#include "machine/host.h"
#include "machine/model.h"

namespace {

Screen screen;
Pacer pacer;
KeyTranslation key_state;
std::vector<uint16_t> typed;
// Typed but not yet given to the machine: while the program waits for a key
// it gets one, and the rest at the next frame, as a replay gives them.
std::deque<uint16_t> pending;
volatile std::sig_atomic_t stop_requested;
bool no_window;         // the window could not be opened

uint64_t frames_shown;
Session session;
std::string session_path;  // --save-keys
Folders folders;

// The run was ended by the host (window, signal), not by the program.
bool host_ended;
// --cycle: Esc by itself every cycle_ns, the next at next_cycle_ns.
int64_t cycle_ns, next_cycle_ns;
// The remembered settings, as they are to be written at the end.
std::string settings_file;
Settings settings;
bool keep_settings_file;  // broken or unreadable: left as it is

// The title says what is going on: paused, or a screenshot just saved.
bool paused;
std::string notice;
int64_t notice_until_ns;
std::string title_shown;
constexpr int64_t notice_ns = 4'000'000'000;

int64_t presenting_cpu_ns;  // for the frame log

uint32_t dac_table[256];
uint32_t dac_writes_seen;
bool dac_table_valid;

void on_stop_signal(int) { stop_requested = 1; }

WindowOptions options;

bool open_window();

// The terminal going away ends the run like Ctrl+C, so a session is saved.
void install_signal_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// The player's part of the title, counting frames: exact while it holds,
// else renewed every few frames.
std::string player_part;
uint64_t player_part_frame;
bool ever_shown;          // the window has been shown once
bool show_after_seek;     // the program set mode 13h during a seek to the first frame shown
uint64_t unreachable_at;  // a seek stopped at a pause no key of the session answers

void update_title() {
    if (screen.foreign) return;  // its owner's title
    std::string title = "ribbonmelt";
    if (player.used) {
        if (player.paused || paused || player_part.empty() || frames_shown < player_part_frame ||
            frames_shown - player_part_frame >= 7) {
            player_part = " - " + player_title(frames_shown);
            player_part_frame = frames_shown;
        }
        title += player_part;
    }
    if (paused) title += " - paused - any key resumes";
    if (!notice.empty() && monotonic_ns() < notice_until_ns)
        title += " - " + notice;
    else
        notice.clear();
    if (title != title_shown && screen.window) {
        SDL_SetWindowTitle(screen.window, title.c_str());
        title_shown = title;
    }
}

void say(const std::string& text) {
    std::fprintf(stderr, "ribbonmelt: %s\n", text.c_str());
    notice = text;
    notice_until_ns = monotonic_ns() + notice_ns;
}

// A key the user typed: from here the session goes its own way.
void give_key(uint16_t key) {
    const bool had_more = player_keys_left();
    const size_t dropped = player_branch(frames_shown);
    player_typed(frames_shown, key);
    machine_push_key(key);  // a full buffer drops it, as the BIOS does
    if (had_more)
        say("a new branch from frame " + std::to_string(frames_shown) + ": the session's " +
            std::to_string(dropped) + " later key" + (dropped == 1 ? "" : "s") + " dropped");
}

// The session's keys due by this frame.
void give_due_keys() {
    ScheduledKey key;
    while (player_next_due(frames_shown, &key)) machine_push_key(key.key);
}

[[noreturn]] void end_run_by_host() {
    host_ended = true;
    machine_end_run();
}

void check_stop() {
    if (stop_requested || window_destroyed()) end_run_by_host();
}

void check_cycle() {
    if (cycle_ns && monotonic_ns() >= next_cycle_ns) {
        pending.push_back(27);  // Esc
        next_cycle_ns = monotonic_ns() + cycle_ns;
    }
}

// The picture the window shows: the machine's, or while the player holds
// at an earlier frame, that frame's as it was shown.
const uint8_t* shown_video() {
    const PlayerPicture* p = player.view < frames_shown ? player_picture(player.view) : nullptr;
    return p ? p->video : machine_video();
}
const uint8_t (*shown_dac())[3] {
    const PlayerPicture* p = player.view < frames_shown ? player_picture(player.view) : nullptr;
    return p ? p->dac : machine_dac;
}
uint64_t shown_frame() { return player.view < frames_shown ? player.view : frames_shown; }

// Video memory through the DAC into the window's texture.
void upload_picture() {
    const uint8_t(*dac)[3] = shown_dac();
    if (dac != machine_dac) {
        build_dac_table(dac, dac_table);
        dac_table_valid = false;
    } else if (!dac_table_valid || dac_writes_seen != machine_dac_port_writes) {
        build_dac_table(machine_dac, dac_table);
        dac_writes_seen = machine_dac_port_writes;
        dac_table_valid = true;
    }
    size_t pitch;
    if (uint32_t* pixels = screen_lock(screen, &pitch)) {
        convert_picture(shown_video(), dac_table, pixels, pitch);
        screen_unlock(screen);
    }
}

void show_now() {
    if (!screen_visible(screen)) return;
    upload_picture();
    screen_present(screen);
}

void take_screenshot() {
    std::string name, error;
    if (save_screenshot(folders.pictures, shown_video(), shown_dac(), &name, &error)) {
        std::fprintf(stderr, "ribbonmelt: saved %s\n", name.c_str());
        notice = "saved " + shown_path(name);
        if (!session_path.empty()) session_screenshot(session, shown_frame(), name);
    } else {
        std::fprintf(stderr, "ribbonmelt: %s\n", error.c_str());
        notice = error;
    }
    notice_until_ns = monotonic_ns() + notice_ns;
    update_title();
}

void player_key(HostKey key);

// Handles every event that has arrived; returns true when the window needs
// drawing again (it was resized or uncovered). Keys typed wait in `pending`.
// Closing the window ends the run as a normal end would.
bool handle_events(SDL_Event* first) {
    bool redraw = false;
    SDL_Event event;
    bool have = first != nullptr;
    if (have) event = *first;
    for (; have || SDL_PollEvent(&event); have = false) {
        switch (event.type) {
            case SDL_QUIT:
                end_run_by_host();
            case SDL_SYSWMEVENT:
                note_system_event(event);
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) end_run_by_host();
                if (event.window.event == SDL_WINDOWEVENT_MOVED ||
                    event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    screen_note_geometry(screen);
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                    event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    redraw = true;
                break;
            case SDL_RENDER_TARGETS_RESET:
            case SDL_RENDER_DEVICE_RESET:
                redraw = true;
                break;
            default:
                if (screen.foreign) break;  // a screensaver's window: no input of its own
                switch (const HostKey translated = translate_event(key_state, event, typed)) {
                    case HostKey::toggle_fullscreen:
                        screen_toggle_fullscreen(screen);
                        redraw = true;
                        break;
                    case HostKey::screenshot:
                        take_screenshot();
                        break;
                    case HostKey::player_pause:
                    case HostKey::step_back:
                    case HostKey::step_forward:
                        player_key(translated);
                        break;
                    case HostKey::none:
                        break;
                }
        }
    }
    if (redraw) screen.exposed = true;
    translate_flush(key_state, typed);
    pending.insert(pending.end(), typed.begin(), typed.end());
    typed.clear();
    return redraw;
}

void give_pending_keys() {
    for (uint16_t key : pending) give_key(key);
    pending.clear();
}

// Ends this run to start the program again, unseen up to `frame`.
[[noreturn]] void go_back_to(uint64_t frame, bool pause) {
    if (frame > 10 * player_kept_frames) {
        title_shown.clear();
        if (screen.window)
            SDL_SetWindowTitle(screen.window,
                               ("ribbonmelt - going to frame " + std::to_string(frame)).c_str());
    }
    player_seek(frame, pause);
    player.restart = true;
    machine_end_run();
}

// The player's keys, also while the program waits for a key (where only the
// pause is of use: no frame comes until the program has its key).
void player_key(HostKey key) {
    if (cycle_ns) return;  // a demo left running, starting again by itself
    player.used = true;
    if (paused) {
        if (key == HostKey::player_pause) player.paused = !player.paused;
        return;
    }
    switch (key) {
        case HostKey::player_pause:
            if (player.paused) {
                player.paused = false;
                pacer_restart(pacer);
            } else {
                player.paused = true;  // at the frame shown
            }
            break;
        case HostKey::step_forward:
            if (!player.paused) {
                player.paused = true;
            } else if (player.view < frames_shown) {
                ++player.view;
                show_now();
            } else {
                player.step = true;  // one frame more, then hold again
                player.paused = false;
            }
            break;
        case HostKey::step_back:
            if (!player.paused) {
                player.paused = true;
            } else if (player_picture(player.view - 1)) {
                --player.view;
                show_now();
            } else if (player.view > 1) {
                go_back_to(player.view - 1, true);
            }
            break;
        default:
            break;
    }
}

// While the player holds, or shows again kept frames up to the machine's.
// Keys typed then go to the program from the frame shown: at once when that
// is the machine's frame, else after a run to it.
void hold_player() {
    if (!player.paused && player.view >= frames_shown) return;
    show_now();
    while (player.paused || player.view < frames_shown) {
        check_stop();
        update_title();
        if (!pending.empty()) {
            if (player.view < frames_shown) {
                const size_t dropped = player_branch(player.view);
                if (dropped != 0)
                    say("a new branch from frame " + std::to_string(player.view) +
                        ": the session's " + std::to_string(dropped) + " later key" +
                        (dropped == 1 ? "" : "s") + " dropped");
                go_back_to(player.view, false);
            }
            player.paused = false;
            pacer_restart(pacer);
            return;
        }
        if (player.paused) {
            SDL_Event event;
            if (SDL_WaitEventTimeout(&event, 100) != 0 && handle_events(&event)) show_now();
        } else {
            pacer_wait(pacer, &stop_requested);
            check_stop();
            ++player.view;
            show_now();
            handle_events(nullptr);
        }
    }
    pacer_restart(pacer);
}

}  // namespace

// A frame is complete: show it when it is due, then take in what the user
// did. While nobody can see the window nothing is drawn, but the frames keep
// their pace.
void host_keyboard_poll() {
    ++frames_shown;
    check_stop();
    const bool was_seeking = player.seek_to != 0;
    if (player_seeking(frames_shown)) {
        give_due_keys();
        if (frames_shown + player_kept_frames > player.seek_to)
            player_keep(frames_shown, machine_video(), machine_dac);
        return;
    }
    give_due_keys();
    // Kept for stepping back once the player is in use: a session that
    // never uses it spends nothing on it.
    if (player.used) player_keep(frames_shown, machine_video(), machine_dac);
    if (was_seeking) {
        title_shown.clear();
        pacer_restart(pacer);
    }
    if (!screen.window) {
        if (!open_window()) {
            no_window = true;
            machine_end_run();
        }
        show_after_seek = true;
    }
    if (show_after_seek) {
        show_after_seek = false;
        ever_shown = true;
        screen_show(screen);
    }
    if (player.step) {
        player.step = false;
        player.paused = true;
    }
    if (player.paused) {
        player.view = frames_shown;
        handle_events(nullptr);
        hold_player();
        check_stop();
        give_pending_keys();
        update_title();
        return;
    }
    player.view = frames_shown;
    const bool visible = screen_visible(screen);
    if (visible) upload_picture();
    // With vsync the present itself waits for the display's refresh.
    if (!(screen.vsync && visible)) pacer_wait(pacer, &stop_requested);
    check_stop();
    if (visible && pacer.log) {
        pacer_log_present(pacer, thread_cpu_ns() - presenting_cpu_ns);
        int64_t before = thread_cpu_ns();
        screen_present(screen);
        presenting_cpu_ns += thread_cpu_ns() - before;
    } else if (visible) {
        screen_present(screen);
    }
    handle_events(nullptr);
    hold_player();
    check_stop();
    check_cycle();
    give_pending_keys();
    update_title();
}

// The program waits for a key: sleep until the user does something, and give
// it the first key typed.
void host_keyboard_wait() {
    // The session answers the pause with its next key, whatever its frame,
    // as a replay does.
    ScheduledKey next;
    if (player_next_any(&next)) {
        machine_push_key(next.key);
        return;
    }
    if (player.seek_to != 0) {
        if (!ever_shown) {
            unreachable_at = frames_shown;
            machine_end_run();
        }
        player.seek_to = 0;  // the program waits for the user here
        player.view = frames_shown;
        player.paused = false;
        show_now();
    }
    paused = true;
    update_title();
    while (pending.empty()) {
        check_stop();
        check_cycle();
        SDL_Event event;
        // A bounded wait, so that a signal is seen soon even if no event
        // follows it, and the title's notice goes in time.
        bool got = SDL_WaitEventTimeout(&event, 100) != 0;
        if (got && handle_events(&event) && screen_visible(screen)) {
            upload_picture();
            screen_present(screen);
        }
        check_stop();
        update_title();
    }
    give_key(pending.front());
    pending.pop_front();
    paused = false;
    update_title();
    // Whenever the program goes on, it goes on at the normal rate.
    pacer_restart(pacer);
}

// Text mode comes only as the run ends, and the window is closed right after:
// it is not hidden first, which would wait for the window manager to say it
// is (and wait for ever on a window destroyed from outside).
void host_video_mode(uint8_t mode) {
    if (!screen.window || window_destroyed() || player.restart) return;
    if (mode == 0x13) {
        if (player.seek_to != 0 || ever_shown) {
            show_after_seek = !ever_shown;
            return;
        }
        ever_shown = true;
        screen_show(screen);
        pacer_restart(pacer);
    }
}

void host_exit(int) {}

namespace {

// Says where the files go when that is not the current folder, and makes the
// log's folder if need be; the run goes on without tst.log where it cannot.
void use_folders(FolderChoice choice) {
    folders = choose_folders(choice);
    if (folders.log != ".") {
        std::string error;
        if (!make_folder(folders.log, &error)) {
            std::fprintf(stderr, "ribbonmelt: %s; tst.log is not made\n", error.c_str());
            dos_folder_fd = -1;
        } else {
            dos_folder_fd = open(folders.log.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dos_folder_fd < 0)
                std::fprintf(stderr, "ribbonmelt: cannot open the folder %s: %s; tst.log is not made\n",
                             shown_path(folders.log).c_str(), std::strerror(errno));
        }
    }
    if (choice == FolderChoice::standard) {
        notice = "tst.log in " + shown_path(folders.log) + ", pictures in " +
                 shown_path(folders.pictures);
        notice_until_ns = monotonic_ns() + notice_ns;
        std::fprintf(stderr, "ribbonmelt: %s\n", notice.c_str());
    }
}

// Saves the session, if asked for; returns the exit code to end with (1 when
// the session could not be saved).
int save_session(int code) {
    pacer_close_log(pacer);
    if (!session_path.empty()) {
        session.keys = player_given_keys();
        const std::string text = session_text(session, frames_shown);
        std::string error;
        // A FIFO is opened without waiting: with no program reading it, an
        // open would block for ever after the run has ended.
        struct stat st;
        if (stat(session_path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
            const int fd = open(session_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            bool ok = fd >= 0;
            if (!ok) {
                error = session_path + ": " +
                        (errno == ENXIO ? std::string("a FIFO that no program reads")
                                        : std::string(std::strerror(errno)));
            } else {
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                size_t done = 0;
                while (ok && done < text.size()) {
                    const ssize_t n = write(fd, text.data() + done, text.size() - done);
                    if (n < 0 && errno == EINTR) continue;
                    ok = n > 0;
                    if (ok) done += size_t(n);
                }
                if (!ok) error = session_path + ": " + std::strerror(errno);
                close(fd);
            }
            if (!ok) {
                std::fprintf(stderr, "ribbonmelt: the session was not saved: %s\n", error.c_str());
                if (code == 0) code = 1;
            }
        } else if (!write_file_atomically(session_path, text.data(), text.size(), &error)) {
            std::fprintf(stderr, "ribbonmelt: the session was not saved: %s\n", error.c_str());
            if (code == 0) code = 1;
        }
    }
    std::fflush(stdout);
    return code;
}

void save_window_settings();

// The connection to the display is gone (xkill, the X server ended): the run
// ends as a destroyed window ends it, without a word to the display.
[[noreturn]] void display_lost() {
    save_window_settings();
    std::fflush(stderr);
    _exit(save_session(0));
}

// Writes down the window as it is for the next run.
void save_window_settings() {
    if (screen.foreign || settings_file.empty() || keep_settings_file) return;
    if (screen.window && !window_destroyed()) {
        screen_note_geometry(screen);
        settings.fullscreen = screen_fullscreen(screen);
    }
    if (screen.last_windowed.w > 0) {
        settings.w = screen.last_windowed.w;
        settings.h = screen.last_windowed.h;
        settings.x = screen.last_windowed.x;
        settings.y = screen.last_windowed.y;
    }
    std::string error;
    if (!save_settings(settings_file, settings, &error))
        std::fprintf(stderr, "ribbonmelt: the settings were not saved: %s\n", error.c_str());
}

// Reads the remembered settings and puts the options over them.
void use_settings(const WindowOptions& options, ScreenRequest* request) {
    if (!options.window_id && !options.root) {
        settings_file = settings_path();
        std::string error;
        settings = load_settings(settings_file, &error, &keep_settings_file);
        if (!error.empty())
            std::fprintf(stderr, "ribbonmelt: %s; they are ignored and left as they are\n",
                         error.c_str());
    }
    const Settings& g = options.given;
    if (g.w) settings.w = g.w, settings.h = g.h;
    if (g.x) settings.x = g.x, settings.y = g.y;
    if (g.fullscreen) settings.fullscreen = g.fullscreen;
    if (g.scale) settings.scale = g.scale;
    if (g.aspect) settings.aspect = g.aspect;
    if (g.pace) settings.pace = g.pace;
    if (settings.w && settings.h) request->w = *settings.w, request->h = *settings.h;
    if (settings.x && settings.y) {
        request->placed = true;
        request->x = *settings.x;
        request->y = *settings.y;
    }
    request->vsync = settings.pace == PaceMode::display;
}

// The display's refresh in frames per 1000 s (60 Hz when it does not say).
int64_t display_rate() {
    SDL_DisplayMode mode;
    const int display = screen.window ? std::max(SDL_GetWindowDisplayIndex(screen.window), 0) : 0;
    if (SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0)
        return int64_t{mode.refresh_rate} * 1000;
    return 60'000;
}

// Closes the window and saves the session once the run is over; returns the
// exit code to end with (1 when the session could not be saved).
int close_window(int code) {
    save_window_settings();
    // A window destroyed from outside is not closed again: every request on
    // it would fail, and SDL's clean-up puts back Xlib's handler, for which
    // an error ends the process with 1.
    if (!window_destroyed() && screen.window) {
        screen_close(screen);
        SDL_Quit();
    }
    return save_session(code);
}

// Opens the window, hidden until the program shows a picture; false when
// there is no display, said on stderr.
bool open_window() {
    const bool software = choose_software_rendering();
    std::string missing, error;
    ScreenRequest request;
    use_settings(options, &request);
    bool opened = open_video(&missing);
    request.foreign_window = options.window_id;
    if (opened && !request.foreign_window) request.foreign_window = screensaver_window(options.root);
    screen.whole = settings.scale == ScaleMode::whole;
    screen.square = settings.aspect == AspectMode::square;
    if (opened && !screen_open(screen, "ribbonmelt", software, &error, request)) {
        missing = "cannot open a window (" + error + ")";
        opened = false;
    }
    if (!opened) {
        std::fprintf(stderr, "ribbonmelt: %s; ribbonmelt-capture runs the demo headless\n",
                     missing.c_str());
        SDL_Quit();
        return false;
    }
    screen.whole = settings.scale == ScaleMode::whole;
    screen.square = settings.aspect == AspectMode::square;
    screen.fullscreen_at_start = settings.fullscreen.value_or(false) && !screen.foreign;
    if (settings.pace == PaceMode::display) {
        // With vsync the pacer only keeps the time while the window is hidden.
        pacer.rate = display_rate();
        if (!screen.vsync)
            std::fprintf(stderr, "ribbonmelt: no vsync here (no GPU renderer): %.3f frames a "
                         "second by the clock, the display's refresh\n", pacer.rate / 1000.0);
    }
    if (options.cycle_minutes > 0) {
        cycle_ns = static_cast<int64_t>(options.cycle_minutes * 60e9);
        next_cycle_ns = monotonic_ns() + cycle_ns;
    }
    if (!screen.foreign) set_window_icon(screen.window);
    watch_for_window_destruction(screen.window);
    watch_for_lost_display(display_lost);
    title_shown = "ribbonmelt";
    update_title();
    return true;
}

}  // namespace

namespace {

// Runs the program, again from its first frame whenever the player goes
// back. Returns the exit code; 2 when a frame asked for is not in the session.
int run_player() {
    const uint64_t asked = player.seek_to;
    int code = 0;
    for (;;) {
        host_ended = false;
        reset_program_state();
        machine_run(MachineConfig{}, run_program, &code);
        if (player.restart) {
            player.restart = false;
            player_run_begins();
            frames_shown = 0;
            continue;
        }
        // With --cycle the program starts again whenever it ends by itself.
        if (!cycle_ns || host_ended || code != 0) break;
    }
    if (no_window) return 1;
    if (ever_shown || stop_requested || window_destroyed()) return code;
    if (unreachable_at != 0) {
        std::fprintf(stderr, "ribbonmelt: cannot open at frame %llu: the session stops at frame "
                     "%llu, where the demo is paused and the session has no key left to go on\n",
                     static_cast<unsigned long long>(asked),
                     static_cast<unsigned long long>(unreachable_at));
        return 2;
    }
    if (asked != 0) {
        std::fprintf(stderr, "ribbonmelt: cannot open at frame %llu: the session ends the demo "
                     "at frame %llu\n",
                     static_cast<unsigned long long>(asked),
                     static_cast<unsigned long long>(frames_shown));
        return 2;
    }
    return code;
}

int window_main(int argc, char** argv) {
    if (int code = parse_window_options(argc, argv, &options); code >= 0) return code;
    pacer.rate = options.rate;
    session_path = options.save_keys;
    use_folders(options.folders);

    SDL_SetMainReady();
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    // A session opened at a frame first runs to it, unseen: whether it gets
    // there is known before any window opens.
    if (player.seek_to == 0 && !open_window()) return 1;
    if (const char* path = std::getenv("RIBBONMELT_FRAME_LOG"); path && *path)
        if (!pacer_open_log(pacer, path))
            std::fprintf(stderr, "ribbonmelt: cannot write the frame log %s\n", path);
    install_signal_handlers();

    fast_paths = fastest_paths();
    int code = run_player();
    return close_window(code);
}

// Out of memory: no temporary file is left, and the display gets its mode
// back.
void clean_up_after_running_out() {
    atomic_remove_temporaries();
    SDL_Quit();
}

}  // namespace

int main(int argc, char** argv) {
    keep_standard_descriptors_open();
    return run_reporting_out_of_memory("ribbonmelt", window_main, argc, argv,
                                       clean_up_after_running_out);
}
