// The window as one program among others on a desktop: however it is ended
// it ends at once and saves its session, it leaves nothing in the home
// folder when the menu starts it, it remembers its window, scales as asked,
// draws into a screensaver's window and cycles on its own.
#include "desktop_fixture.h"

#include <functional>

#include "hosts/sdl/sharp_scale.h"

namespace {

using namespace desktop_test;

// A regular file's text, or "" for anything else.
std::string regular_text(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? read_file(path) : "";
}

// A window manager on the private X server, as a desktop has one.
class DesktopWithWindowManager : public Desktop {
   protected:
    pid_t wm = -1;

    void SetUp() override {
        Desktop::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!on_path("openbox")) GTEST_SKIP() << "openbox is not installed (Debian package openbox)";
        if (!on_path("xkill")) GTEST_SKIP() << "xkill is not installed (Debian package x11-utils)";
        wm = fork();
        if (wm == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            int log = open((dir + "/.openbox").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(log, 1);
            dup2(log, 2);
            setenv("DISPLAY", display_name.c_str(), 1);
            setenv("HOME", dir.c_str(), 1);  // its cache and configuration here
            setenv("XDG_CONFIG_HOME", (dir + "/.config").c_str(), 1);
            setenv("XDG_CACHE_HOME", (dir + "/.cache").c_str(), 1);
            execlp("openbox", "openbox", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Running once it names itself on the root window.
        Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        for (auto until = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* data = nullptr;
            bool named = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                            XA_WINDOW, &type, &format, &items, &after,
                                            &data) == Success &&
                         data && items == 1;
            if (data) XFree(data);
            if (named) return;
        }
        FAIL() << "openbox did not start: " << read_file(dir + "/.openbox");
    }

    void TearDown() override {
        if (program > 0) {
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
            program = -1;
        }
        if (wm > 0) {
            kill(wm, SIGTERM);
            waitpid(wm, nullptr, 0);
        }
        Desktop::TearDown();
    }

    // The frame window the manager put around the program's window, whose
    // child it now is: the program's own window is looked for below it.
    void find_managed_window() {
        Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
        for (auto until = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < until && !window;
             std::this_thread::sleep_for(20ms)) {
            std::vector<Window> todo{DefaultRootWindow(display)};
            while (!todo.empty() && !window) {
                Window w = todo.back(), root, parent, *children = nullptr;
                todo.pop_back();
                unsigned count = 0;
                if (!XQueryTree(display, w, &root, &parent, &children, &count)) continue;
                for (unsigned i = 0; i < count; ++i) {
                    todo.push_back(children[i]);
                    Atom type;
                    int format;
                    unsigned long items, after;
                    unsigned char* data = nullptr;
                    XWindowAttributes a;
                    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL,
                                           &type, &format, &items, &after, &data) == Success &&
                        data && items == 1 &&
                        *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(program) &&
                        XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable)
                        window = children[i];
                    if (data) XFree(data);
                }
                if (children) XFree(children);
            }
        }
        ASSERT_NE(window, 0u) << "no window appeared; stderr: " << err();
    }

    // Starts the program with a session file, in the state asked for.
    void start_in(const std::string& state) {
        window = 0;
        std::remove((dir + "/s.keys").c_str());
        start({}, state == "fullscreen" ? std::vector<std::string>{"--save-keys", "s.keys", "--fullscreen"}
                                        : std::vector<std::string>{"--save-keys", "s.keys"});
        find_managed_window();
        std::this_thread::sleep_for(500ms);
        if (state == "paused") {
            key("space");
            ASSERT_TRUE(title_has("paused")) << title();
        }
        if (state == "fullscreen") {
            ASSERT_TRUE(sized(1280, 1024)) << geometry().w;
        }
    }

    // How long the program takes to end after `end` is done to it, in ms;
    // -1 when it has not ended within 20 s.
    double time_to_end(const std::function<void()>& end) {
        auto t0 = std::chrono::steady_clock::now();
        end();
        if (!ended(20000ms)) return -1;
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }

    // The limit for an end: a second, or more on a machine so loaded that a
    // close through the window manager (the end that always worked) takes
    // longer, measured here first.
    double end_limit_ms = 0;
    void measure_end_baseline() {
        start_in("running");
        double baseline = time_to_end([&] {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = window;
            e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
            XSendEvent(display, window, False, NoEventMask, &e);
            XFlush(display);
        });
        ASSERT_GE(baseline, 0) << "a close did not end the program";
        end_limit_ms = 1000 + 4 * baseline;
    }

    void expect_ended_with_session(const std::string& what, double ms) {
        ASSERT_GE(ms, 0) << what << ": still running after 20 s";
        EXPECT_LE(ms, end_limit_ms) << what;
        EXPECT_EQ(exit_code, 0) << what << ": " << err();
        EXPECT_NE(read_file(dir + "/s.keys").find(" frames shown"), std::string::npos)
            << what << ": no session written";
    }
};

TEST_F(DesktopWithWindowManager, DestroyedOrDisconnectedWindowEndsAtOnceWithTheSession) {
    measure_end_baseline();
    for (const char* state : {"running", "paused", "fullscreen"})
        for (const char* how : {"windowclose", "xkill"}) {
            start_in(state);
            const std::string id = std::to_string(window);
            double ms = time_to_end([&] {
                if (std::string(how) == "windowclose") {
                    xdotool("windowclose " + id);
                } else {
                    std::string cmd = "DISPLAY=" + display_name + " xkill -id " + id + " >/dev/null";
                    ASSERT_EQ(std::system(cmd.c_str()), 0);
                }
            });
            expect_ended_with_session(std::string(how) + " " + state, ms);
            EXPECT_EQ(err(), "") << how << " " << state;
        }
}

TEST_F(DesktopWithWindowManager, SignalsEndTheRunAtOnceWithTheSession) {
    measure_end_baseline();
    for (const char* state : {"running", "paused", "fullscreen"})
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            start_in(state);
            double ms = time_to_end([&] { kill(program, sig); });
            expect_ended_with_session(std::string(strsignal(sig)) + " " + state, ms);
        }
}

// Window size, place, full screen and scaling kept from one run to the next;
// a broken or unreadable settings file is said, ignored and left alone.
TEST_F(DesktopWithWindowManager, RemembersTheWindowAndReportsABrokenSettingsFile) {
    const std::string file = dir + "/.config/ribbonmelt/settings.conf";
    start({}, {"--size", "600x450", "--position", "40,30", "--scale", "whole"});
    find_managed_window();
    std::this_thread::sleep_for(500ms);
    xdotool("windowmove --sync " + std::to_string(window) + " 100 90");
    std::this_thread::sleep_for(300ms);
    const Geometry first = geometry();
    EXPECT_EQ(first.w, 600);
    EXPECT_EQ(first.h, 450);
    kill(program, SIGTERM);
    ASSERT_TRUE(ended());
    const std::string saved = read_file(file);
    EXPECT_NE(saved.find("size = 600x450"), std::string::npos) << saved;
    EXPECT_NE(saved.find("scale = whole"), std::string::npos) << saved;

    for (int run = 0; run < 2; ++run) {  // the place holds, not creeping by the frame
        window = 0;
        start();
        find_managed_window();
        std::this_thread::sleep_for(500ms);
        const Geometry again = geometry();
        EXPECT_EQ(again.w, first.w) << "run " << run;
        EXPECT_EQ(again.h, first.h) << "run " << run;
        EXPECT_EQ(again.x, first.x) << "run " << run;
        EXPECT_EQ(again.y, first.y) << "run " << run;
        if (run == 1) {
            key("F11");
            ASSERT_TRUE(sized(1280, 1024));
        }
        kill(program, SIGTERM);
        ASSERT_TRUE(ended());
    }
    EXPECT_NE(read_file(file).find("fullscreen = yes"), std::string::npos) << read_file(file);
    EXPECT_NE(read_file(file).find("size = 600x450"), std::string::npos) << read_file(file);

    // Broken, then unreadable (a folder in its place): the defaults, said in
    // one line naming the file, which stays as it was.
    const struct {
        const char* what;
        std::function<void()> make;
        const char* says;
    } cases[] = {
        {"broken", [&] { std::ofstream(file) << "size = 600x450\nscale = blurry\n"; }, "line 2"},
        {"unreadable", [&] { std::remove(file.c_str()); mkdir(file.c_str(), 0700); }, "not a file"},
    };
    for (const auto& c : cases) {
        c.make();
        const std::string before = regular_text(file);
        window = 0;
        start();
        find_managed_window();
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(geometry().w, 640) << c.what << ": not the default size";
        kill(program, SIGTERM);
        ASSERT_TRUE(ended());
        const std::string said = err();
        EXPECT_NE(said.find("settings.conf"), std::string::npos) << c.what << ": " << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << c.what << ": " << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(regular_text(file), before) << c.what << ": written over";
        struct stat st;
        EXPECT_TRUE(stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) == (c.says[0] == 'l'))
            << c.what << ": replaced";
    }
}

// Started as the menu starts it (in the home folder, --folders standard):
// tst.log in the state folder, pictures in the pictures folder, nothing else
// in the home folder; each said in the title and on the terminal.
TEST_F(Desktop, FromTheMenuNothingLandsInTheHomeFolder) {
    const std::string home = dir + "/home";
    struct Case {
        const char* what;
        const char* pictures;   // XDG_PICTURES_DIR, or "" for none
        const char* state;      // XDG_STATE_HOME, or "" for unset
        std::string log_at;     // where tst.log is to be
        std::string picture_at; // where F12 is to save
        const char* says;       // on the terminal, or ""
    } cases[] = {
        {"pictures folder", "$HOME/Bilder", "", home + "/.local/state/ribbonmelt/tst.log",
         home + "/Bilder/ribbonmelt-0001.png", ""},
        {"no pictures folder", "", "", home + "/.local/state/ribbonmelt/tst.log",
         home + "/ribbonmelt-0001.png", ""},
        {"state folder given", "$HOME/Bilder", "/STATE", dir + "/state/ribbonmelt/tst.log",
         home + "/Bilder/ribbonmelt-0001.png", ""},
        {"state folder cannot be made", "$HOME/Bilder", "/proc/self", "",
         home + "/Bilder/ribbonmelt-0001.png", "/proc/self/ribbonmelt"},
        {"pictures folder cannot be written", "/proc/self", "", home + "/.local/state/ribbonmelt/tst.log",
         "", "cannot save a screenshot in /proc/self"},
    };
    for (const Case& c : cases) {
        std::system(("rm -rf '" + home + "' '" + dir + "/state'").c_str());
        mkdir(home.c_str(), 0700);
        mkdir((home + "/Bilder").c_str(), 0700);
        mkdir((home + "/.config").c_str(), 0700);
        if (*c.pictures)
            std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_PICTURES_DIR=\"" << c.pictures << "\"\n";
        std::string state = c.state;
        if (state == "/STATE") state = dir + "/state";
        window = 0;
        program = fork();
        if (program == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (chdir(home.c_str()) != 0) _exit(120);
            if (!freopen((dir + "/.out").c_str(), "w", stdout)) _exit(121);
            if (!freopen((dir + "/.err").c_str(), "w", stderr)) _exit(122);
            setenv("DISPLAY", display_name.c_str(), 1);
            setenv("HOME", home.c_str(), 1);
            unsetenv("XDG_CONFIG_HOME");
            unsetenv("XSCREENSAVER_WINDOW");
            if (state.empty())
                unsetenv("XDG_STATE_HOME");
            else
                setenv("XDG_STATE_HOME", state.c_str(), 1);
            execl(DESKTOP_PROGRAM, DESKTOP_PROGRAM, "--folders", "standard", static_cast<char*>(nullptr));
            _exit(123);
        }
        find_window();
        std::this_thread::sleep_for(300ms);
        if (c.log_at.empty()) {
            EXPECT_TRUE(title_has("tst.log in /proc/self/ribbonmelt")) << c.what << ": " << title();
        } else {
            EXPECT_TRUE(title_has("tst.log in ")) << c.what << ": " << title();
        }
        key("F12");
        std::this_thread::sleep_for(500ms);
        if (!c.picture_at.empty()) {
            EXPECT_TRUE(title_has("saved ~/")) << c.what << ": " << title();
        } else {
            EXPECT_TRUE(title_has("cannot save a screenshot in /proc/self")) << c.what << ": " << title();
        }
        kill(program, SIGTERM);
        ASSERT_TRUE(ended()) << c.what;
        EXPECT_EQ(exit_code, 0) << c.what;
        if (!c.log_at.empty()) {
            EXPECT_TRUE(exists(c.log_at)) << c.what << ": no " << c.log_at;
        }
        if (!c.picture_at.empty()) {
            EXPECT_EQ(read_png(c.picture_at).w, 320) << c.what << ": no " << c.picture_at;
        }
        // The home folder holds what was there and what the user's folders hold.
        std::string listing;
        FILE* p = popen(("cd '" + home + "' && find . -path ./.config -prune -o -print | sort").c_str(), "r");
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) listing.append(buf, n);
        pclose(p);
        std::string expected = ".\n";
        if (c.log_at.rfind(home, 0) == 0)
            expected += "./.local\n./.local/state\n./.local/state/ribbonmelt\n./.local/state/ribbonmelt/tst.log\n";
        expected += "./Bilder\n";
        if (c.picture_at.rfind(home + "/Bilder", 0) == 0) expected += "./Bilder/ribbonmelt-0001.png\n";
        if (c.picture_at == home + "/ribbonmelt-0001.png") expected += "./ribbonmelt-0001.png\n";
        EXPECT_EQ(listing, expected) << c.what;
        const std::string said = err();
        EXPECT_NE(said.find("tst.log in "), std::string::npos) << c.what << ": " << said;
        if (*c.says) {
            EXPECT_NE(said.find(c.says), std::string::npos) << c.what << ": " << said;
        }
        if (!c.picture_at.empty()) {
            EXPECT_NE(said.find("saved " + c.picture_at), std::string::npos) << c.what << ": " << said;
        }
    }
}

// Where the picture goes in a w x h window, worked out the plain way.
struct Place {
    int x, y, w, h;
};
Place expected_place(int w, int h, bool whole, bool square) {
    if (whole) {
        int best = 0;
        for (int k = 1; 320 * k <= w; ++k) {
            int tall = square ? k : (6 * k + 2) / 5;  // k * 1.2, rounded
            if (200 * tall <= h) best = k;
        }
        if (best) {
            int tall = square ? best : (6 * best + 2) / 5;
            return {(w - 320 * best) / 2, (h - 200 * tall) / 2, 320 * best, 200 * tall};
        }
    }
    // As large as fits at 4:3 (or 16:10), rounded to the nearest pixel.
    const int rw = square ? 8 : 4, rh = square ? 5 : 3;
    int pw = w, ph = h;
    if (w * rh > h * rw)
        pw = (2 * h * rw + rh) / (2 * rh);
    else
        ph = (2 * w * rh + rw) / (2 * rw);
    return {(w - pw) / 2, (h - ph) / 2, pw, ph};
}

// Every way of scaling shows exactly the straightforward sharp scale of the
// F12 picture into the place worked out above, black around it.
TEST_F(Desktop, ScalesAndAspectsAreTheStraightforwardScale) {
    const struct {
        const char* scale;
        const char* aspect;
        int w, h;
    } cases[] = {
        {"sharp", "4:3", 1000, 700},   {"sharp", "square", 1000, 700}, {"whole", "4:3", 1000, 700},
        {"whole", "square", 1000, 700}, {"whole", "4:3", 1000, 850},  {"whole", "square", 300, 200},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.scale) + " " + c.aspect + " " + std::to_string(c.w) +
                                 "x" + std::to_string(c.h);
        window = 0;
        std::system(("rm -f '" + dir + "'/ribbonmelt-*.png").c_str());
        start({}, {"--scale", c.scale, "--aspect", c.aspect, "--size",
                   std::to_string(c.w) + "x" + std::to_string(c.h)});
        find_window();
        std::this_thread::sleep_for(500ms);
        key("space");
        std::this_thread::sleep_for(200ms);
        Image picture = screenshot(1);
        ASSERT_EQ(picture.w, 320) << what;
        Image shows = shot();
        ASSERT_EQ(shows.w, c.w) << what;
        ASSERT_EQ(shows.h, c.h) << what;
        Place p = expected_place(c.w, c.h, std::string(c.scale) == "whole", std::string(c.aspect) == "square");
        std::vector<uint32_t> argb(320 * 200), expected(size_t(c.w) * c.h);
        for (int i = 0; i < 320 * 200; ++i)
            argb[i] = 0xFF000000u | uint32_t(picture.px[i].r) << 16 | uint32_t(picture.px[i].g) << 8 |
                      uint32_t(picture.px[i].b);
        sharp_scale_reference(argb.data(), c.w, c.h, p.x, p.y, p.w, p.h, expected.data(), c.w);
        size_t wrong = 0, first = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
            uint32_t e = expected[i];
            if (shows.px[i] != Rgb{int(e >> 16 & 0xFF), int(e >> 8 & 0xFF), int(e & 0xFF)} && !wrong++)
                first = i;
        }
        EXPECT_EQ(wrong, 0u) << what << ": first at " << first % c.w << "," << first / c.w
                             << " (place " << p.x << "," << p.y << " " << p.w << "x" << p.h << ")";
        kill(program, SIGTERM);
        ASSERT_TRUE(ended()) << what;
    }
}

// A window the test makes, as a screensaver does, drawn into at its size with
// the straightforward scale of the frame the run ended at, taking no keys.
TEST_F(Desktop, DrawsIntoAScreensaversWindowAtItsSize) {
    const struct {
        const char* how;
        int w, h;
    } cases[] = {{"--window-id", 500, 300}, {"-window-id", 300, 400}, {"XSCREENSAVER_WINDOW", 640, 480}};
    for (const auto& c : cases) {
        Window saver = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, c.w, c.h, 0, 0,
                                           0x808080);
        XStoreName(display, saver, "the screensaver's");
        XMapWindow(display, saver);
        XSync(display, False);
        char id[32];
        std::snprintf(id, sizeof id, std::string(c.how) == "-window-id" ? "0x%lx" : "%lu", saver);
        std::vector<std::string> env, args{"--save-keys", "s.keys"};
        if (std::string(c.how) == "XSCREENSAVER_WINDOW")
            env.push_back(std::string("XSCREENSAVER_WINDOW=") + id);
        else
            args.insert(args.end(), {c.how, id});
        start(env, args);
        window = saver;
        std::this_thread::sleep_for(1500ms);
        // Keys typed into it are not the program's.
        xdotool("key --window " + std::to_string(saver) + " Escape Escape space");
        std::this_thread::sleep_for(300ms);
        ASSERT_FALSE(ended(0ms)) << c.how << ": " << err();
        // Once the program has ended, its last picture stays in the window
        // and every request it made has reached the server.
        kill(program, SIGTERM);
        ASSERT_TRUE(ended()) << c.how;
        Image shows = shot();
        EXPECT_EQ(exit_code, 0) << c.how << ": " << err();
        EXPECT_EQ(title(), "the screensaver's") << c.how;
        const std::string session = read_file(dir + "/s.keys");
        const size_t at = session.find("\n# ");
        ASSERT_NE(at, std::string::npos) << session;
        const unsigned long frames = std::stoul(session.substr(at + 3));
        EXPECT_EQ(session.substr(session.rfind("\n", session.size() - 2) + 1), "\n")
            << c.how << ": keys reached the program: " << session;
        // The picture shown is that of the last frame counted or the one before.
        ASSERT_EQ(shows.w, c.w);
        Place p = expected_place(c.w, c.h, false, false);
        bool matched = false;
        std::string misses;
        for (unsigned long frame : {frames, frames - 1}) {
            std::string cmd = "cd '" + dir + "' && '" CAPTURE_TOOL "' --frames " + std::to_string(frame) +
                              " --png frame.png";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            Image picture = read_png(dir + "/frame.png");
            std::vector<uint32_t> argb(320 * 200), expected(size_t(c.w) * c.h);
            for (int i = 0; i < 320 * 200; ++i)
                argb[i] = 0xFF000000u | uint32_t(picture.px[i].r) << 16 |
                          uint32_t(picture.px[i].g) << 8 | uint32_t(picture.px[i].b);
            sharp_scale_reference(argb.data(), c.w, c.h, p.x, p.y, p.w, p.h, expected.data(), c.w);
            size_t wrong = 0;
            for (size_t i = 0; i < expected.size(); ++i) {
                uint32_t e = expected[i];
                wrong += shows.px[i] != Rgb{int(e >> 16 & 0xFF), int(e >> 8 & 0xFF), int(e & 0xFF)};
            }
            matched = matched || wrong == 0;
            misses += " " + std::to_string(wrong);
        }
        EXPECT_TRUE(matched) << c.how << ": the window is not the scale of frame " << frames
                             << " or the one before (pixels wrong:" << misses << ")";
        XDestroyWindow(display, saver);
        XSync(display, False);
    }
}

// --cycle: Esc by itself melts the ribbons, ends the melt and starts the
// demo again (its tst.log made anew), and the run goes on until ended.
TEST_F(Desktop, CyclePressesEscByItselfAndStartsAgain) {
    start({}, {"--cycle", "0.01"});  // 0.6 s
    find_window();
    ASSERT_TRUE(exists(log()));
    std::remove(log().c_str());
    bool again = false;
    for (auto until = std::chrono::steady_clock::now() + 20s;
         !again && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms))
        again = exists(log());
    EXPECT_TRUE(again) << "the demo did not start again";
    EXPECT_FALSE(ended(0ms)) << "the demo ended: " << err();
    kill(program, SIGTERM);
    expect_normal_end();
}

}  // namespace

namespace {

using namespace desktop_test;

// The window names its icon for the window manager and taskbar: 64 x 64,
// clear at the corner, the dark screen inside.
TEST_F(Desktop, WindowCarriesItsIcon) {
    start_and_find_window();
    Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    Atom type;
    int format;
    unsigned long items = 0, after;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(display, window, icon, 0, 1 << 16, False, XA_CARDINAL, &type, &format,
                                 &items, &after, &data),
              Success);
    ASSERT_NE(data, nullptr) << "no _NET_WM_ICON";
    const unsigned long* v = reinterpret_cast<const unsigned long*>(data);
    ASSERT_GE(items, 2u);
    EXPECT_EQ(v[0], 64u);
    EXPECT_EQ(v[1], 64u);
    ASSERT_EQ(items, 2u + 64 * 64);
    EXPECT_EQ((v[2] & 0xFFFFFFFFu) >> 24, 0u) << "the corner is not clear";
    EXPECT_EQ((v[2 + 32 * 64 + 32] & 0xFFFFFFFFu) >> 24, 255u) << "the middle is not opaque";
    XFree(data);
}

}  // namespace
