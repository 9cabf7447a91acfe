/*
 * Picks an SDL video driver, decides between hardware and software rendering, and notices when the
 * X11 window or the whole display goes away. A forked child tries OpenGL on the parent's behalf,
 * so a driver that hangs or crashes costs only the child. Loss of the window ends up in one flag,
 * set either by the X error handler or from SDL's system events; both compare against the watched
 * window, so watch_for_window_destruction has to run first. Builds without SDL's X11 driver get
 * stubs that report no loss.
 */
#include "hosts/sdl/display.h"

#include <SDL_syswm.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace {

// A variable that is present but empty counts as not set.
bool set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// What the probe child reports.
constexpr char gl_on_gpu = 'G';
constexpr char gl_on_cpu = 'C';
constexpr char gl_missing = 'N';

// In the child: opens the display, makes an OpenGL context on a hidden
// window and asks who renders.
char probe_gl() {
    std::string ignored;
    if (!open_video(&ignored)) return gl_missing;
    SDL_Window* window = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) return gl_missing;
    using GetString = const unsigned char* (*)(unsigned);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned gl_renderer = 0x1F01;
    const char* name = get_string ? reinterpret_cast<const char*>(get_string(gl_renderer)) : nullptr;
    if (!name) return gl_missing;
    // These are names of Mesa's software renderers; OpenGL works with them, but the processor does
    // the drawing.
    return SDL_strstr(name, "llvmpipe") || SDL_strstr(name, "softpipe") ||
                   SDL_strstr(name, "Software Rasterizer")
               ? gl_on_cpu
               : gl_on_gpu;
}

#if defined(SDL_VIDEO_DRIVER_X11)
Display* x_display(SDL_Window* window, Window* x_window) {
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo reads the version to learn the layout of the structure, so it must be
    // filled in first.
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return nullptr;
    if (x_window) *x_window = info.info.x11.window;
    return info.info.x11.display;
}

// The window named by a window-valued property, or 0.
Window window_property(Display* display, Window on, Atom property) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    Window value = 0;
    // Asks for one 32-bit unit. Xlib hands format 32 items back as longs, whatever their size on
    // the machine, which is why the data can be read as a Window.
    if (XGetWindowProperty(display, on, property, 0, 1, False, XA_WINDOW, &type, &format, &items,
                           &after, &data) == Success &&
        data && items == 1 && format == 32)
        value = *reinterpret_cast<Window*>(data);
    if (data) XFree(data);
    return value;
}

Window watched_window;
volatile bool destroyed;
int (*previous_handler)(Display*, XErrorEvent*);

// Requests that SDL still makes on the window once it is gone (drawing,
// presenting, closing) fail; they are of no consequence then.
int on_x_error(Display* display, XErrorEvent* error) {
    // The flag latches: after the first bad window or drawable, every later X error is swallowed,
    // whichever resource it names. Before that, other kinds of error go on to the previous
    // handler.
    if (destroyed || error->resourceid == watched_window) {
        if (error->error_code == BadWindow || error->error_code == BadDrawable) destroyed = true;
        if (destroyed) return 0;
    }
    return previous_handler ? previous_handler(display, error) : 0;
}

void (*display_lost)();

// Xlib ends the process if this handler returns, so the callback is the last chance to act. _exit
// skips the exit handlers, which might still use the dead connection.
int on_x_io_error(Display*) {
    if (display_lost) display_lost();
    _exit(1);
}
#endif

}  // namespace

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
    // The first driver that starts wins, so with both variables set X11 is tried before Wayland. A
    // null entry sets no hint and leaves the choice to SDL.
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

bool choose_software_rendering() {
    // An explicit choice of renderer settles the matter without a probe.
    if (const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER); asked && *asked)
        return SDL_strcasecmp(asked, "software") == 0;
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (child == 0) {
        close(fds[0]);
        const char answer = probe_gl();
        if (write(fds[1], &answer, 1) != 1) _exit(1);
        _exit(0);  // no clean-up: the parent's resources are not the child's to close
    }
    // With the parent's copy of the write end closed, a child that dies without answering closes
    // the pipe: poll wakes at once, read returns 0, and the answer counts as missing.
    close(fds[1]);
    // A driver that hangs is as good as none; a few seconds is generous.
    char answer = gl_missing;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 5000) != 1 || read(fds[0], &answer, 1) != 1) answer = gl_missing;
    close(fds[0]);
    // The child may have exited already, but until waitpid collects it its process number cannot
    // be reused, so the signal reaches no other process. Killing first also keeps waitpid from
    // blocking on a hung driver.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // No OpenGL at all and OpenGL on the processor both lead to software rendering.
    return answer != gl_on_gpu;
}

#if defined(SDL_VIDEO_DRIVER_X11)
bool window_manager_running(SDL_Window* window) {
    Display* display = x_display(window, nullptr);
    if (!display) return false;
    // The standard's check: the root names a window that names itself.
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Window wm = window_property(display, DefaultRootWindow(display), check);
    return wm && window_property(display, wm, check) == wm;
}

void watch_for_window_destruction(SDL_Window* window) {
    Window x_window = 0;
    if (!x_display(window, &x_window)) return;
    watched_window = x_window;
    // The handler is process-wide and compares against watched_window, which is therefore set
    // before this.
    previous_handler = XSetErrorHandler(on_x_error);
    // SDL leaves these events off by default; without them note_system_event would have nothing to
    // look at.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void watch_for_lost_display(void (*lost)()) {
    display_lost = lost;
    XSetIOErrorHandler(on_x_io_error);
}

bool window_destroyed() { return destroyed; }

unsigned long screensaver_window(bool root) {
    if (root) {
        // A connection of its own, so SDL's video need not be open yet. The root window belongs to
        // the server, and its number stays valid after the connection closes.
        Display* display = XOpenDisplay(nullptr);
        if (!display) return 0;
        const unsigned long id = DefaultRootWindow(display);
        XCloseDisplay(display);
        return id;
    }
    const char* given = std::getenv("XSCREENSAVER_WINDOW");
    if (!given || !*given) return 0;
    char* end = nullptr;
    // Base 0 takes decimal and 0x forms: "0x2a" gives 42, while "42z" stops at the z and gives 0,
    // no window.
    const unsigned long id = std::strtoul(given, &end, 0);
    return *end ? 0 : id;
}

void note_system_event(const SDL_Event& event) {
    if (event.type != SDL_SYSWMEVENT || !event.syswm.msg ||
        event.syswm.msg->subsystem != SDL_SYSWM_X11)
        return;
    const XEvent& x = event.syswm.msg->msg.x11.event;
    if (x.type == DestroyNotify && x.xdestroywindow.window == watched_window) destroyed = true;
}
#else
bool window_manager_running(SDL_Window*) { return true; }
void watch_for_window_destruction(SDL_Window*) {}
void watch_for_lost_display(void (*)()) {}
bool window_destroyed() { return false; }
void note_system_event(const SDL_Event&) {}
unsigned long screensaver_window(bool) { return 0; }
#endif
