// The real ribbonmelt in a real window, for the tests that look at it: a
// private Xvfb for each test, the program run in a scratch directory, the
// window looked at with XGetImage and typed into with xdotool.
#pragma once

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, Status) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../test_files.h"

namespace desktop_test {

using namespace std::chrono_literals;

inline bool on_path(const char* tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

struct Image {
    int w = 0, h = 0;
    std::vector<Rgb> px;
    Rgb at(int x, int y) const { return px[y * w + x]; }
    bool operator==(const Image&) const = default;
};

inline bool black(Rgb c) { return c.r == 0 && c.g == 0 && c.b == 0; }

// A screenshot as the capture tool's PNG: 320x200 in true colour.
inline Image read_png(const std::string& path) {
    Image img;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return img;
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, bytes.data(), 0, nullptr)) return img;
    img.w = png.width;
    img.h = png.height;
    for (size_t i = 0; i + 2 < bytes.size(); i += 3) img.px.push_back({bytes[i], bytes[i + 1], bytes[i + 2]});
    return img;
}

// Windows come and go while the test looks at them (SDL may recreate its
// window while it sets up its renderer): a request on one that has gone
// fails, which must not end the test process as Xlib's default handler does.
inline int ignore_x_error(Display*, XErrorEvent*) { return 0; }

class Desktop : public ::testing::Test {
   protected:
    std::string screen_size = "1280x1024";
    std::string dir;
    std::string display_name;
    Display* display = nullptr;
    pid_t xvfb = -1;
    int xvfb_pipe = -1;
    pid_t program = -1;
    Window window = 0;
    int exit_code = -1;

    void SetUp() override {
        char name[] = "/tmp/ribbonmelt-desktop-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        if (!on_path("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        if (!on_path("xdotool")) GTEST_SKIP() << "xdotool is not installed (Debian package xdotool)";
        start_xvfb();
    }

    void TearDown() override {
        if (program > 0) {
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
        }
        if (display) XCloseDisplay(display);
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            waitpid(xvfb, nullptr, 0);
        }
        if (xvfb_pipe >= 0) close(xvfb_pipe);
        std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
    }

    // Xvfb picks a free display itself and says which on a pipe when ready.
    void start_xvfb() {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        xvfb = fork();
        if (xvfb == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that dies
            close(fds[0]);
            int log = open((dir + "/.xvfb").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(log, 1);
            dup2(log, 2);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", (screen_size + "x24").c_str(),
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        // The number comes in pieces; the pipe stays open until the end, as
        // Xvfb ends if it cannot write the rest.
        xvfb_pipe = fds[0];
        std::string number;
        auto until = std::chrono::steady_clock::now() + 10s;
        while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{xvfb_pipe, POLLIN, 0};
            char buf[32];
            ssize_t n = poll(&p, 1, 100) == 1 ? read(xvfb_pipe, buf, sizeof buf) : 0;
            if (n < 0 || (n == 0 && p.revents & POLLHUP)) break;
            number.append(buf, n > 0 ? n : 0);
        }
        ASSERT_NE(number.find('\n'), std::string::npos)
            << "Xvfb did not start: " << read_file(dir + "/.xvfb");
        display_name = ":" + number.substr(0, number.find('\n'));
        XSetErrorHandler(ignore_x_error);
        for (int tries = 0; tries < 50 && !display; ++tries) {
            display = XOpenDisplay(display_name.c_str());
            if (!display) std::this_thread::sleep_for(50ms);
        }
        int status = 0;
        ASSERT_NE(display, nullptr) << "cannot open " << display_name << " (Xvfb "
                                    << (waitpid(xvfb, &status, WNOHANG) == xvfb ? "ended" : "runs")
                                    << "): " << read_file(dir + "/.xvfb");
    }

    void start(const std::vector<std::string>& env = {}, const std::vector<std::string>& args = {}) {
        program = fork();
        if (program == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (chdir(dir.c_str()) != 0) _exit(120);
            if (!freopen((dir + "/.out").c_str(), "w", stdout)) _exit(121);
            if (!freopen((dir + "/.err").c_str(), "w", stderr)) _exit(122);
            setenv("DISPLAY", display_name.c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("SDL_VIDEODRIVER");
            unsetenv("XSCREENSAVER_WINDOW");
            // Settings and state of its own: nothing read from the user's, nothing left there.
            setenv("XDG_CONFIG_HOME", (dir + "/.config").c_str(), 1);
            setenv("XDG_STATE_HOME", (dir + "/.state").c_str(), 1);
            for (const std::string& e : env) putenv(strdup(e.c_str()));
            std::vector<char*> argv{const_cast<char*>(DESKTOP_PROGRAM)};
            for (const std::string& a : args) argv.push_back(strdup(a.c_str()));
            argv.push_back(nullptr);
            execv(DESKTOP_PROGRAM, argv.data());
            _exit(123);
        }
    }

    // The program's top-level window, once it is mapped.
    void find_window() {
        Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
        for (auto until = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
            Window root, parent, *children = nullptr;
            unsigned count = 0;
            XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
            for (unsigned i = 0; i < count && !window; ++i) {
                Atom type;
                int format;
                unsigned long items, after;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL,
                                       &type, &format, &items, &after, &data) == Success &&
                    data && items == 1 && *reinterpret_cast<unsigned long*>(data) ==
                                              static_cast<unsigned long>(program)) {
                    XWindowAttributes a;
                    if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable)
                        window = children[i];
                }
                if (data) XFree(data);
            }
            if (children) XFree(children);
            if (window) return;
        }
        FAIL() << "no window appeared; stderr: " << read_file(dir + "/.err");
    }

    void start_and_find_window(const std::vector<std::string>& args = {}) {
        start({}, args);
        find_window();
        std::this_thread::sleep_for(700ms);  // 50 frames: ribbons on the screen
    }

    Image shot() {
        XWindowAttributes a;
        Image img;
        XImage* x = nullptr;
        if (XGetWindowAttributes(display, window, &a))
            x = XGetImage(display, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (!x) return img;
        img.w = a.width;
        img.h = a.height;
        for (int y = 0; y < img.h; ++y)
            for (int xx = 0; xx < img.w; ++xx) {
                unsigned long p = XGetPixel(x, xx, y);
                img.px.push_back({int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)});
            }
        XDestroyImage(x);
        return img;
    }

    void xdotool(const std::string& args) {
        std::string cmd = "DISPLAY=" + display_name + " xdotool " + args;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    void key(const std::string& name) {
        xdotool("windowfocus --sync " + std::to_string(window) + " key " + name);
    }

    // Resized at the screen's corner, so that all of it can be looked at.
    void resize(int w, int h) {
        std::string id = std::to_string(window);
        xdotool("windowmove --sync " + id + " 0 0 windowsize --sync " + id + " " +
                std::to_string(w) + " " + std::to_string(h));
        std::this_thread::sleep_for(300ms);
    }

    // Waits for the program to end; false if it has not within the time.
    bool ended(std::chrono::milliseconds within = 5000ms) {
        for (auto until = std::chrono::steady_clock::now() + within;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
            int status;
            if (waitpid(program, &status, WNOHANG) == program) {
                program = -1;
                exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return true;
            }
        }
        return false;
    }

    // The window's title as the window manager would show it.
    std::string title() {
        char* name = nullptr;
        std::string t;
        if (XFetchName(display, window, &name) && name) t = name;
        if (name) XFree(name);
        return t;
    }

    // Waits until the title contains (or, with want false, lacks) a text.
    bool title_has(const std::string& text, bool want = true,
                   std::chrono::milliseconds within = 3000ms) {
        for (auto until = std::chrono::steady_clock::now() + within;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms))
            if ((title().find(text) != std::string::npos) == want) return true;
        return false;
    }

    struct Geometry {
        int x, y, w, h;
    };
    Geometry geometry() {
        XWindowAttributes a{};
        XGetWindowAttributes(display, window, &a);
        Window child;
        int x = 0, y = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        return {x, y, a.width, a.height};
    }

    // Waits for the window to take a size.
    bool sized(int w, int h, std::chrono::milliseconds within = 3000ms) {
        for (auto until = std::chrono::steady_clock::now() + within;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
            Geometry g = geometry();
            if (g.w == w && g.h == h) return true;
        }
        return false;
    }

    // CPU time of the program (or another process) so far, user and system,
    // in clock ticks.
    long cpu_ticks(pid_t pid = 0) {
        std::string stat = read_file("/proc/" + std::to_string(pid ? pid : program) + "/stat");
        std::string rest = stat.substr(stat.rfind(')') + 2);
        std::vector<std::string> fields;
        for (size_t start = 0, end; start < rest.size(); start = end + 1) {
            end = rest.find(' ', start);
            if (end == std::string::npos) end = rest.size();
            fields.push_back(rest.substr(start, end - start));
        }
        return fields.size() > 12 ? std::stol(fields[11]) + std::stol(fields[12]) : -1;
    }

    // Takes a screenshot with F12 and reads it back.
    Image screenshot(int number) {
        char name[32];
        std::snprintf(name, sizeof name, "/ribbonmelt-%04d.png", number);
        key("F12");
        for (int i = 0; i < 250 && !exists(dir + name); ++i) std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(50ms);  // linked when complete, but be sure
        return read_png(dir + name);
    }

    std::string log() const { return dir + "/tst.log"; }
    std::string err() const { return read_file(dir + "/.err"); }

    // Ended as a normal end: exit 0, "tst.log" made and left empty, and
    // nothing said.
    void expect_normal_end() {
        ASSERT_TRUE(ended()) << "still running";
        EXPECT_EQ(exit_code, 0) << err();
        EXPECT_TRUE(exists(log()));
        EXPECT_EQ(read_file(log()), "");
        EXPECT_EQ(read_file(dir + "/.out"), "");
    }
};

}  // namespace desktop_test
