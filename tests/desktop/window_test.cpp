// The real ribbonmelt in a real window: each test starts a private Xvfb,
// runs the program in a scratch directory, looks at the window with
// XGetImage and types into it with xdotool.
#include "desktop_fixture.h"
#include "hosts/sdl/sharp_scale.h"

namespace {

using namespace std::chrono_literals;
using namespace desktop_test;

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

// The frame rate over the last `seconds` of a frame log.
double rate_over_last(const std::vector<double>& t, double seconds) {
    if (t.size() < 2) return 0;
    size_t first = t.size() - 1;
    while (first > 0 && t.back() - t[first - 1] <= seconds * 1000) --first;
    return (t.size() - 1 - first) * 1000.0 / (t.back() - t[first]);
}

// Under Xvfb there is no window manager to make the window full screen: the
// window itself takes the whole display, and gives it back.
TEST_F(Desktop, F11AndAltEnterFillTheDisplayWithoutAWindowManager) {
    start_and_find_window();
    key("space");  // host keys must not end the pause
    std::this_thread::sleep_for(200ms);
    Image picture = screenshot(1);
    ASSERT_EQ(picture.w, 320);
    Geometry before = geometry();
    for (const char* toggle : {"F11", "alt+Return"}) {
        key(toggle);
        ASSERT_TRUE(sized(1280, 1024)) << toggle << ": " << geometry().w << "x" << geometry().h;
        std::this_thread::sleep_for(300ms);
        Geometry g = geometry();
        EXPECT_EQ(g.x, 0);
        EXPECT_EQ(g.y, 0);
        expect_letterboxed(shot(), picture);
        key(toggle);
        ASSERT_TRUE(sized(before.w, before.h)) << toggle << " back";
        std::this_thread::sleep_for(300ms);
        expect_letterboxed(shot(), picture);
    }
    EXPECT_FALSE(ended(0ms));
    EXPECT_NE(title().find("paused"), std::string::npos) << "a host key resumed";
}

TEST_F(Desktop, DestroyedWindowEndsTheProgramNormally) {
    start_and_find_window();
    xdotool("windowclose " + std::to_string(window));
    expect_normal_end();
    EXPECT_EQ(err(), "");
}

TEST_F(Desktop, TitleSaysPausedAndNamesTheScreenshot) {
    start_and_find_window();
    EXPECT_EQ(title(), "ribbonmelt");
    key("space");
    EXPECT_TRUE(title_has("paused - any key resumes")) << title();
    key("F12");
    EXPECT_TRUE(title_has("saved ribbonmelt-0001.png")) << title();
    EXPECT_NE(title().find("paused"), std::string::npos) << title();
    // The notice goes after a few seconds; the pause stays.
    EXPECT_TRUE(title_has("ribbonmelt-0001", false, 8000ms)) << title();
    EXPECT_NE(title().find("paused"), std::string::npos) << title();
    key("a");
    EXPECT_TRUE(title_has("paused", false)) << title();
    EXPECT_EQ(title(), "ribbonmelt");
}

// Unmapped (minimized, or on another desktop) the window is not drawn, but
// the program goes on at its pace.
TEST_F(Desktop, HiddenWindowCostsLittleAndKeepsThePace) {
    const std::string frames = dir + "/frames", keys = dir + "/session.keys";
    start({"RIBBONMELT_FRAME_LOG=" + frames}, {"--save-keys", keys});
    find_window();
    auto shown = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(500ms);
    xdotool("windowunmap --sync " + std::to_string(window));
    std::this_thread::sleep_for(500ms);
    const size_t presents_before = present_times(frames).size();
    long c0 = cpu_ticks();
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3000ms);
    long c1 = cpu_ticks();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double share = (c1 - c0) / (wall * sysconf(_SC_CLK_TCK));
    EXPECT_LT(share, 0.02) << "hidden, the program takes " << 100 * share << " % of a core";
    EXPECT_LE(present_times(frames).size(), presents_before + 1) << "presented while hidden";
    xdotool("windowmap --sync " + std::to_string(window));
    std::this_thread::sleep_for(500ms);
    kill(program, SIGTERM);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - shown).count();
    expect_normal_end();
    EXPECT_GT(present_times(frames).size(), presents_before + 10) << "not drawn again when shown";
    // Frames ran all along: the session counts them.
    std::string session = read_file(keys);
    std::string counted = session.substr(session.find("\n# ") + 3);
    unsigned long count = std::stoul(counted);
    EXPECT_GT(count, 0.9 * 70.086 * seconds) << session;
    EXPECT_LT(count, 1.05 * 70.086 * seconds + 10) << session;
}

// Limits are generous for a loaded machine: the schedule is absolute, so a
// late frame does not shift the ones after it.
TEST_F(Desktop, RateOptionSetsThePace) {
    start({"RIBBONMELT_FRAME_LOG=" + dir + "/frames"}, {"--rate", "35"});
    find_window();
    std::this_thread::sleep_for(3500ms);
    kill(program, SIGTERM);
    expect_normal_end();
    double rate = rate_over_last(present_times(dir + "/frames"), 3.0);
    EXPECT_NEAR(rate, 35.0, 0.5);
}

TEST_F(Desktop, HelpVersionAndBadOptionsOpenNoWindow) {
    auto children = [&] {
        Window root, parent, *list = nullptr;
        unsigned count = 0;
        XQueryTree(display, DefaultRootWindow(display), &root, &parent, &list, &count);
        if (list) XFree(list);
        return count;
    };
    const unsigned before = children();
    const struct {
        std::vector<std::string> args;
        int code;
        const char* says;  // on stdout for 0, stderr otherwise
    } cases[] = {
        {{"--help"}, 0, "--save-keys FILE"},
        {{"--version"}, 0, "ribbonmelt "},
        {{"--rate", "fast"}, 2, "--rate fast"},
        {{"--rate", "-1"}, 2, "--rate"},
        {{"--frobnicate"}, 2, "--frobnicate"},
        {{"--save-keys", "/nonexistent/dir/s.keys"}, 2, "/nonexistent/dir/s.keys"},
    };
    for (const auto& c : cases) {
        start({}, c.args);
        ASSERT_TRUE(ended()) << c.args[0];
        EXPECT_EQ(exit_code, c.code) << c.args[0];
        std::string said = read_file(dir + (c.code == 0 ? "/.out" : "/.err"));
        EXPECT_NE(said.find(c.says), std::string::npos) << c.args[0] << ": " << said;
        if (c.code != 0) {
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        }
        EXPECT_FALSE(exists(log())) << c.args[0] << ": the program ran";
    }
    EXPECT_EQ(children(), before) << "a window was made";
}

// Keys typed into the window, a pause included, replayed by the capture tool
// give the very pictures the window's F12 saved at those frames.
TEST_F(Desktop, SavedSessionReplaysToTheWindowsScreenshots) {
    const std::string keys = dir + "/session.keys";
    start({}, {"--save-keys", keys});
    find_window();
    std::this_thread::sleep_for(500ms);
    key("a");
    key("space");
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(screenshot(1).w, 320);  // during the pause
    // The first resumes; typed at once, the rest overflow the 15-key buffer
    // (the program reads one a frame), and those dropped are recorded too.
    xdotool("windowfocus --sync " + std::to_string(window) + " type --delay 0 bcdefghijklmnopqrstu");
    std::this_thread::sleep_for(400ms);
    ASSERT_EQ(screenshot(2).w, 320);
    key("Escape");  // the melt
    std::this_thread::sleep_for(400ms);
    ASSERT_EQ(screenshot(3).w, 320);
    key("plus");
    key("Escape");
    expect_normal_end();

    const std::string session = read_file(keys);
    std::string script;
    std::vector<std::pair<unsigned long, std::string>> shots;
    std::istringstream lines(session);
    for (std::string line; std::getline(lines, line);) {
        const std::string f12 = "# F12 at frame ";
        if (line.rfind(f12, 0) == 0)
            shots.emplace_back(std::stoul(line.substr(f12.size())),
                               line.substr(line.find(": ") + 2));
        else if (!line.empty() && line[0] != '#')
            script += line;
    }
    ASSERT_EQ(shots.size(), 3u) << session;
    EXPECT_EQ(std::count(script.begin(), script.end(), ','), 24) << "25 keys typed: " << script;
    for (const char* k : {":a", ":space", ":b", ":u", ":esc", ":plus"})
        EXPECT_NE(script.find(k), std::string::npos) << k << " missing from " << script;
    for (const auto& [frame, name] : shots) {
        std::string cmd = "cd '" + dir + "' && '" CAPTURE_TOOL "' --keys @session.keys --frames " +
                          std::to_string(frame) + " --png replay.png";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        Image replay = read_png(dir + "/replay.png"), seen = read_png(dir + "/" + name);
        ASSERT_EQ(seen.w, 320) << name;
        EXPECT_TRUE(replay == seen) << name << " at frame " << frame << " differs from the replay";
    }
}

// A 4K screen in full screen: the window shows exactly the straightforward
// sharp-bilinear scale of the program's picture, at the program's pace, and
// loads no OpenGL to do it.
class Desktop4K : public Desktop {
   protected:
    Desktop4K() { screen_size = "3840x2160"; }
};

TEST_F(Desktop4K, FullScreenIsTheExactScaleAtFullPace) {
    const std::string frames = dir + "/frames";
    start({"RIBBONMELT_FRAME_LOG=" + frames}, {"--fullscreen"});
    find_window();
    ASSERT_TRUE(sized(3840, 2160)) << geometry().w << "x" << geometry().h;
    std::this_thread::sleep_for(700ms);

    std::string maps = read_file("/proc/" + std::to_string(program) + "/maps");
    for (const char* gl : {"libGL", "mesa", "gallium", "swrast", "llvm"})
        EXPECT_EQ(maps.find(gl), std::string::npos) << gl << " is loaded";
    std::string status = read_file("/proc/" + std::to_string(program) + "/status");
    EXPECT_NE(status.find("Threads:\t1\n"), std::string::npos) << status;

    key("space");
    std::this_thread::sleep_for(300ms);
    Image picture = screenshot(1);
    ASSERT_EQ(picture.w, 320);
    Image window_shows = shot();
    ASSERT_EQ(window_shows.w, 3840);
    std::vector<uint32_t> argb(320 * 200), expected(3840 * 2160);
    for (int i = 0; i < 320 * 200; ++i)
        argb[i] = 0xFF000000u | uint32_t(picture.px[i].r) << 16 | uint32_t(picture.px[i].g) << 8 |
                  uint32_t(picture.px[i].b);
    sharp_scale_reference(argb.data(), 3840, 2160, 480, 0, 2880, 2160, expected.data(), 3840);
    size_t wrong = 0, first = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        Rgb c = window_shows.px[i];
        uint32_t e = expected[i];
        if (c != Rgb{int(e >> 16 & 0xFF), int(e >> 8 & 0xFF), int(e & 0xFF)} && !wrong++) first = i;
    }
    EXPECT_EQ(wrong, 0u) << "first at " << first % 3840 << "," << first / 3840;

    // The pace, over the last 2 s of 3 s after the pause (the log is
    // complete once the program has ended).
    key("a");
    std::this_thread::sleep_for(3000ms);
    kill(program, SIGTERM);
    expect_normal_end();
    std::vector<double> t = present_times(frames);
    double rate = rate_over_last(t, 2.0);
    double gap = 0;
    for (size_t i = t.size() > 140 ? t.size() - 140 : 1; i < t.size(); ++i)
        gap = std::max(gap, t[i] - t[i - 1]);
    EXPECT_NEAR(rate, 70.086, 0.7) << "frames a second at 3840x2160; longest interval in the "
                                   << "last 140 frames " << gap << " ms";
}

}  // namespace
