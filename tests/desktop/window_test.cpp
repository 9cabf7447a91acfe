// The real ribbonmelt in a real window: each test starts a private Xvfb,
// runs the program in a scratch directory, looks at the window with
// XGetImage and types into it with xdotool.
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
#include <string>
#include <thread>
#include <vector>

#include "../test_files.h"

namespace {

using namespace std::chrono_literals;


bool on_path(const char* tool) {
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

bool black(Rgb c) { return c.r == 0 && c.g == 0 && c.b == 0; }

// A screenshot as the capture tool's PNG: 320x200 in true colour.
Image read_png(const std::string& path) {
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
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

class Desktop : public ::testing::Test {
   protected:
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
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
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

    void start(const std::vector<std::string>& env = {}) {
        program = fork();
        if (program == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (chdir(dir.c_str()) != 0) _exit(120);
            if (!freopen((dir + "/.out").c_str(), "w", stdout)) _exit(121);
            if (!freopen((dir + "/.err").c_str(), "w", stderr)) _exit(122);
            setenv("DISPLAY", display_name.c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("SDL_VIDEODRIVER");
            for (const std::string& e : env) putenv(strdup(e.c_str()));
            execl(DESKTOP_PROGRAM, DESKTOP_PROGRAM, static_cast<char*>(nullptr));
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

    void start_and_find_window() {
        start();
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

// Where a 4:3 picture goes in a w x h window.
struct Place {
    int x, y, w, h;
};
Place place_in(int w, int h) {
    if (w * 3 > h * 4) return {(w - (h * 4 + 1) / 3) / 2, 0, (h * 4 + 1) / 3, h};
    return {0, (h - (w * 3 + 2) / 4) / 2, w, (w * 3 + 2) / 4};
}

// The window shows `picture` letterboxed at 4:3: black outside its place,
// and inside, every pixel the colour of the picture's pixel there, or
// between the colours around it where smoothing blends neighbours.
void expect_letterboxed(const Image& window, const Image& picture) {
    Place p = place_in(window.w, window.h);
    int outside = 0, wrong = 0, checked = 0;
    for (int y = 0; y < window.h; ++y)
        for (int x = 0; x < window.w; ++x) {
            Rgb c = window.at(x, y);
            bool in = x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h;
            if (!in) {
                outside += !black(c);
                continue;
            }
            int sx = (2 * (x - p.x) + 1) * picture.w / (2 * p.w);
            int sy = (2 * (y - p.y) + 1) * picture.h / (2 * p.h);
            Rgb lo{255, 255, 255}, hi{0, 0, 0};
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    Rgb n = picture.at(std::clamp(sx + dx, 0, picture.w - 1),
                                       std::clamp(sy + dy, 0, picture.h - 1));
                    lo = {std::min(lo.r, n.r), std::min(lo.g, n.g), std::min(lo.b, n.b)};
                    hi = {std::max(hi.r, n.r), std::max(hi.g, n.g), std::max(hi.b, n.b)};
                }
            ++checked;
            wrong += c.r < lo.r - 2 || c.r > hi.r + 2 || c.g < lo.g - 2 || c.g > hi.g + 2 ||
                     c.b < lo.b - 2 || c.b > hi.b + 2;
        }
    EXPECT_EQ(outside, 0) << window.w << "x" << window.h << ": coloured pixels outside the picture";
    EXPECT_EQ(wrong, 0) << window.w << "x" << window.h << ": of " << checked
                        << " pixels, these do not match the picture";
}

// Red and blue ribbons on black: many pixels strongly of each colour.
void expect_ribbon_colours(const Image& img) {
    int red = 0, blue = 0;
    for (Rgb c : img.px) {
        red += c.r > 120 && c.g < 40 && c.b < 40;
        blue += c.b > 120 && c.r < 40;
    }
    EXPECT_GT(red, static_cast<int>(img.px.size()) / 100) << "red ribbon pixels";
    EXPECT_GT(blue, static_cast<int>(img.px.size()) / 100) << "blue ribbon pixels";
}

TEST_F(Desktop, ShowsTheRibbonsAndEscEscEndsTheProgram) {
    start_and_find_window();
    Image img = shot();
    EXPECT_EQ(img.w * 3, img.h * 4) << "a fresh window is 4:3";
    expect_ribbon_colours(img);
    EXPECT_FALSE(exists(dir + "/ribbonmelt-0001.png"));
    key("Escape");  // to the melt
    std::this_thread::sleep_for(300ms);
    ASSERT_FALSE(ended(0ms)) << "Esc in the ribbon phase ended the program";
    EXPECT_NE(shot(), img);
    key("Escape");
    expect_normal_end();
    EXPECT_EQ(err(), "");
}

TEST_F(Desktop, LetterboxesThePictureInWideAndTallWindows) {
    start_and_find_window();
    key("space");  // hold the picture while it is compared
    std::this_thread::sleep_for(200ms);
    key("F12");
    for (int i = 0; i < 100 && !exists(dir + "/ribbonmelt-0001.png"); ++i)
        std::this_thread::sleep_for(20ms);
    Image picture = read_png(dir + "/ribbonmelt-0001.png");
    ASSERT_EQ(picture.w, 320);
    ASSERT_EQ(picture.h, 200);
    expect_letterboxed(shot(), picture);  // the fresh 4:3 window
    resize(1000, 400);
    expect_letterboxed(shot(), picture);
    resize(400, 1000);
    expect_letterboxed(shot(), picture);
    key("a");
    key("Escape");
    key("Escape");
    expect_normal_end();
}

TEST_F(Desktop, SpacePausesUntilAnyKeyAndHostKeysDoNotResume) {
    // A screenshot of an earlier run is kept, and the next one numbered after it.
    { std::ofstream(dir + "/ribbonmelt-0001.png") << "earlier"; }
    start_and_find_window();
    key("space");
    std::this_thread::sleep_for(200ms);
    Image paused = shot();
    key("F12");  // the host's key: no key for the program, the pause holds
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(shot(), paused) << "the picture moved during the pause";
    EXPECT_EQ(read_file(dir + "/ribbonmelt-0001.png"), "earlier");
    Image saved = read_png(dir + "/ribbonmelt-0002.png");
    EXPECT_EQ(saved.w, 320) << "no screenshot ribbonmelt-0002.png";
    key("Escape");  // resumes only
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(ended(0ms)) << "the Esc that ended a pause changed the phase";
    EXPECT_NE(shot(), paused) << "the picture did not move after the pause";
    expect_ribbon_colours(shot());  // still the ribbon phase
}

TEST_F(Desktop, ClosingTheWindowEndsTheProgramNormally) {
    start_and_find_window();
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &e);
    XFlush(display);
    expect_normal_end();
}

TEST_F(Desktop, SigtermAndSigintEndTheProgramNormally) {
    for (int sig : {SIGTERM, SIGINT}) {
        window = 0;
        std::remove(log().c_str());
        start_and_find_window();
        key("space");  // while it waits for a key, too
        std::this_thread::sleep_for(100ms);
        kill(program, sig);
        expect_normal_end();
    }
}

// Presents logged by the program: the monotonic time of each, in ms.
std::vector<double> present_times(const std::string& path) {
    std::vector<double> t;
    std::ifstream in(path);
    long long present, deadline, own;
    while (in >> present >> deadline >> own) t.push_back(present / 1e6);
    return t;
}

TEST_F(Desktop, GoesOnAtTheNormalRateAfterAStall) {
    start({"RIBBONMELT_FRAME_LOG=" + dir + "/frames"});
    find_window();
    std::this_thread::sleep_for(300ms);
    kill(program, SIGSTOP);
    std::this_thread::sleep_for(500ms);
    kill(program, SIGCONT);
    std::this_thread::sleep_for(600ms);
    kill(program, SIGTERM);
    expect_normal_end();
    std::vector<double> t = present_times(dir + "/frames");
    size_t stall = 0;
    for (size_t i = 1; i < t.size(); ++i)
        if (t[i] - t[i - 1] > 400) stall = i;
    ASSERT_GT(stall, 0u) << "no stall in the frame log";
    int quick = 0;
    for (size_t i = stall + 1; i < t.size(); ++i) quick += t[i] - t[i - 1] < 5;
    EXPECT_LE(quick, 1) << "frames came in a burst after the stall";
    // 600 ms at 70 frames per second is 42 frames; a catch-up would add 35.
    EXPECT_LE(t.size() - stall, 46u);
}

// With no window manager under Xvfb nothing makes the window full screen, so
// the test looks at what the program asks the window manager for.
TEST_F(Desktop, F11AndAltEnterAskForFullScreenAndBack) {
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    start_and_find_window();
    key("space");  // host keys must not end the pause
    Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    Atom full = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    // The fullscreen requests since the last call: 1 to add, 0 to remove.
    auto requests = [&] {
        std::this_thread::sleep_for(300ms);
        std::vector<long> seen;
        while (XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == ClientMessage && e.xclient.window == window &&
                e.xclient.message_type == state &&
                (static_cast<Atom>(e.xclient.data.l[1]) == full ||
                 static_cast<Atom>(e.xclient.data.l[2]) == full))
                seen.push_back(e.xclient.data.l[0]);
        }
        return seen;
    };
    requests();
    for (const char* toggle : {"F11", "alt+Return"}) {
        key(toggle);
        EXPECT_EQ(requests(), std::vector<long>{1}) << toggle;
        key(toggle);
        EXPECT_EQ(requests(), std::vector<long>{0}) << toggle;
    }
    // Still paused: without a window manager the window may be drawn for a
    // size it never got, but it does not move.
    Image paused = shot();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(shot(), paused) << "a host key reached the program";
    EXPECT_FALSE(ended(0ms));
}

// No Xvfb needed: with no display the program says so and leaves nothing.
TEST(DesktopWithoutDisplay, SaysWhatIsMissingAndExits1) {
    char name[] = "/tmp/ribbonmelt-desktop-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    std::string dir = name;
    for (const char* display : {"", ":9999"}) {
        std::string err_path = "/tmp/ribbonmelt-nodisplay-" + std::to_string(getpid());
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(120);
            if (!freopen(err_path.c_str(), "w", stderr)) _exit(122);
            if (*display)
                setenv("DISPLAY", display, 1);
            else
                unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("SDL_VIDEODRIVER");
            execl(DESKTOP_PROGRAM, DESKTOP_PROGRAM, static_cast<char*>(nullptr));
            _exit(123);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        std::string err = read_file(err_path);
        std::remove(err_path.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << display;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("ribbonmelt-capture"), std::string::npos) << err;
        EXPECT_NE(err.find(*display ? display : "DISPLAY"), std::string::npos) << err;
        EXPECT_EQ(rmdir(dir.c_str()), 0) << "files left behind in " << dir;
        mkdir(dir.c_str(), 0700);
    }
    rmdir(dir.c_str());
}

}  // namespace
