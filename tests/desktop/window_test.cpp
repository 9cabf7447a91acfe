// The real ribbonmelt in a real window: each test starts a private Xvfb,
// runs the program in a scratch directory, looks at the window with
// XGetImage and types into it with xdotool.
#include "desktop_fixture.h"
#include "hosts/sdl/sharp_scale.h"

#include <sys/resource.h>

#include <filesystem>
#include <limits>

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

// The frame log as the program wrote it: when each frame was presented and
// when it was due, in ns of the monotonic clock.
struct Presented {
    long long at, due;
};
std::vector<Presented> frame_log(const std::string& path) {
    std::vector<Presented> log;
    std::ifstream in(path);
    long long present, deadline, own;
    while (in >> present >> deadline >> own) log.push_back({present, deadline});
    return log;
}

// The program's schedule read from its log: whether any frame was shown
// before it was due (the last may be cut short by the signal that ends the
// run), the shortest interval between two deadlines, and how many intervals
// are exactly one period of `rate` frames per 1000 s (the whole nanoseconds
// on either side of it). These come from the program's own clock, so a
// loaded machine that wakes it late changes none of them but one: a frame
// woken more than a period after its deadline starts a new schedule at the
// moment it woke, so that interval is longer than two periods. How many
// frames a loaded machine wakes that late is its own affair; an interval
// that is neither one period nor a new schedule is the program's fault.
struct Schedule {
    size_t early = 0, exact = 0, restarts = 0, other = 0, intervals = 0;
    long long shortest = 0;
};
Schedule schedule_of(const std::vector<Presented>& log, size_t from, long long rate) {
    Schedule s;
    const long long period = 1'000'000'000'000LL / rate;
    s.shortest = std::numeric_limits<long long>::max();
    for (size_t i = from; i < log.size(); ++i) {
        if (i + 1 < log.size()) s.early += log[i].at < log[i].due;
        if (i == from) continue;
        const long long d = log[i].due - log[i - 1].due;
        s.shortest = std::min(s.shortest, d);
        if (d == period || d == period + 1)
            ++s.exact;
        else if (d > 2 * period)
            ++s.restarts;
        else
            ++s.other;
        ++s.intervals;
    }
    return s;
}

// What every paced run's schedule must show, however loaded the machine:
// no frame early, no deadlines closer than a period, every interval one
// period or a new schedule, and the pace itself seen a few times (a pace of
// half the rate or slower would give only intervals past two periods).
void expect_paced(const Schedule& s, long long rate, const std::string& what) {
    EXPECT_EQ(s.early, 0u) << what << ": frames shown before they were due";
    EXPECT_GE(s.shortest, 1'000'000'000'000LL / rate) << what << ": deadlines closer than a period";
    EXPECT_EQ(s.other, 0u) << what << ": of " << s.intervals << " intervals, " << s.other
                           << " are neither one period nor a new schedule after a late wake";
    EXPECT_GE(s.exact, 3u) << what << ": of " << s.intervals << " intervals, " << s.exact
                           << " are one period (" << s.restarts << " new schedules)";
    std::printf("%s: %zu intervals, %zu one period, %zu new schedules after late wakes\n",
                what.c_str(), s.intervals, s.exact, s.restarts);
}

constexpr long long vga_rate = 70'086;  // frames per 1000 s

// Stopped for half a second, the program starts a new schedule when it wakes
// instead of catching up with a burst of the frames it owes, and then keeps
// the normal pace. Judged by the deadlines the program logs, not by how many
// frames fit into the test's own sleep: a loaded machine makes frames late,
// but a late frame never shifts the schedule earlier or makes it denser.
TEST_F(Desktop, GoesOnAtTheNormalRateAfterAStall) {
    start({"RIBBONMELT_FRAME_LOG=" + dir + "/frames"});
    find_window();
    std::this_thread::sleep_for(300ms);
    kill(program, SIGSTOP);
    std::this_thread::sleep_for(500ms);
    const size_t before_cont = frame_log(dir + "/frames").size();
    kill(program, SIGCONT);
    // At least 600 ms, and on a loaded machine until a dozen frames followed.
    std::this_thread::sleep_for(600ms);
    for (int i = 0; i < 300 && frame_log(dir + "/frames").size() < before_cont + 12; ++i)
        std::this_thread::sleep_for(100ms);
    kill(program, SIGTERM);
    expect_normal_end();
    const std::vector<Presented> log = frame_log(dir + "/frames");
    // The stall is the longest gap between presents: the stop, at least 500 ms.
    size_t stall = 0;
    for (size_t i = 1; i < log.size(); ++i)
        if (log[i].at - log[i - 1].at > 400'000'000 &&
            (!stall || log[i].at - log[i - 1].at > log[stall].at - log[stall - 1].at))
            stall = i;
    ASSERT_GT(stall, 0u) << "no stall in the frame log";
    // Frames due before the stall and shown after it were owed: a catch-up
    // shows some 35 of them; a new schedule at most the one being made when
    // the program was stopped.
    const long long stopped_at = log[stall - 1].at;
    size_t owed = 0;
    for (size_t i = stall; i < log.size(); ++i) owed += log[i].due < stopped_at + 400'000'000;
    EXPECT_LE(owed, 1u) << "frames due during the stall came after it";
    const Schedule after = schedule_of(log, stall, vga_rate);
    ASSERT_GE(after.intervals, 10u) << "the program did not go on after the stall";
    expect_paced(after, vga_rate, "after the stall");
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

// A screenshot that does not fit on the disk (here: the melt's picture, some
// 50 KB, under a 4 KB file size limit) is said in one line of the program's
// own words, nothing of it is left, and the demo goes on.
TEST_F(Desktop, AFullDiskIsOneLineAndTheDemoGoesOn) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    struct sigaction ignore {}, was {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &was);  // a write past the limit fails instead
    start_and_find_window();            // the program inherits both
    setrlimit(RLIMIT_FSIZE, &before);
    sigaction(SIGXFSZ, &was, nullptr);
    key("Escape");
    std::this_thread::sleep_for(1000ms);
    key("F12");
    EXPECT_TRUE(title_has("cannot save a screenshot in the current folder: File too large"))
        << title();
    EXPECT_FALSE(ended(0ms)) << err();
    key("Escape");
    expect_normal_end();
    EXPECT_EQ(err(), "ribbonmelt: cannot save a screenshot in the current folder: File too large\n");
    std::string left;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind(".ribbonmelt", 0) == 0 ||
            e.path().extension() == ".png")
            left += " " + e.path().filename().string();
    EXPECT_EQ(left, "") << "left behind";
}

// Unmapped (minimized, or on another desktop) the window is not drawn, but
// the program goes on at its pace. The CPU share is the program's own CPU
// time, which other work on the machine does not add to (a loop that spins
// while hidden takes most of a core); the pace is judged by the program's
// own count of frames against its own log: the frames it ran while hidden
// at a rate near the one it kept while shown, never more than its schedule
// allows since it started.
TEST_F(Desktop, HiddenWindowCostsLittleAndKeepsThePace) {
    const std::string frames = dir + "/frames", keys = dir + "/session.keys";
    const long long started_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count();  // CLOCK_MONOTONIC, as the log's
    start({"RIBBONMELT_FRAME_LOG=" + frames}, {"--save-keys", keys});
    find_window();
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
    expect_normal_end();
    const long long ended_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
    const std::vector<Presented> log = frame_log(frames);
    ASSERT_GT(log.size(), presents_before + 10) << "not drawn again when shown";
    // The longest gap between presents is the hidden time; the intervals
    // around it give the pace kept while shown.
    size_t gap = 1;
    for (size_t i = 1; i < log.size(); ++i)
        if (log[i].at - log[i - 1].at > log[gap].at - log[gap - 1].at) gap = i;
    const double hidden_s = (log[gap].at - log[gap - 1].at) / 1e9;
    const double shown_s = (log.back().at - log.front().at) / 1e9 - hidden_s;
    const double shown_rate = (log.size() - 2) / shown_s;
    ASSERT_GT(hidden_s, 2.5) << "no hidden time in the frame log";
    // Frames ran all along: the session counts them.
    std::string session = read_file(keys);
    std::string counted = session.substr(session.find("\n# ") + 3);
    const unsigned long count = std::stoul(counted);
    const double hidden_rate = (double(count) - double(log.size())) / hidden_s;
    EXPECT_GT(hidden_rate, 0.75 * shown_rate)
        << "frames a second hidden " << hidden_rate << ", shown " << shown_rate << "; " << session;
    const double since_start_s = (ended_ns - started_ns) / 1e9;
    EXPECT_LE(count, since_start_s * 70.086 + 2) << "more frames than the schedule has since the start; "
                                                 << session;
}

// --rate 35 sets the program's schedule: its deadlines are one 35th of a
// second apart, none closer, and no frame is shown before its deadline. A
// frame a loaded machine wakes more than a period late starts a new schedule
// (a longer interval), so most intervals, not all, are exact.
TEST_F(Desktop, RateOptionSetsThePace) {
    start({"RIBBONMELT_FRAME_LOG=" + dir + "/frames"}, {"--rate", "35"});
    find_window();
    std::this_thread::sleep_for(3500ms);
    kill(program, SIGTERM);
    expect_normal_end();
    const std::vector<Presented> log = frame_log(dir + "/frames");
    ASSERT_GE(log.size(), 20u) << "frames presented in 3.5 s at 35 a second";
    const Schedule s = schedule_of(log, 1, 35'000);
    expect_paced(s, 35'000, "at --rate 35");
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

    // The pace, over 3 s after the pause. What the program and the X
    // server spend on a frame is CPU time, which other work on the machine
    // does not add to: together they must need less than a period (here
    // about 2 and 3.4 ms of its 14.3), or the program could not keep up on
    // a quiet machine either (as when it scaled in two steps: 28 to 30
    // frames a second). The schedule is read
    // from the program's log: most deadlines one period apart (a frame woken
    // more than a period late by a loaded machine starts a new schedule),
    // none closer, no frame shown early. The rate itself depends on the
    // machine's load and is only shown.
    key("a");
    const auto ns_now = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    std::this_thread::sleep_for(200ms);
    const long long from_ns = ns_now();
    const long program0 = cpu_ticks(), server0 = cpu_ticks(xvfb);
    std::this_thread::sleep_for(3000ms);
    const long program1 = cpu_ticks(), server1 = cpu_ticks(xvfb);
    kill(program, SIGTERM);
    expect_normal_end();
    const std::vector<Presented> log = frame_log(frames);
    size_t from = log.size();
    while (from > 0 && log[from - 1].at >= from_ns) --from;
    const size_t presented = log.size() - from;
    ASSERT_GT(presented, 20u) << "frames presented in 3 s";
    const double rate = (presented - 1) * 1e9 / double(log.back().at - log[from].at);
    const double tick_ms = 1000.0 / sysconf(_SC_CLK_TCK);
    const double program_ms = (program1 - program0) * tick_ms / presented;
    const double server_ms = (server1 - server0) * tick_ms / presented;
    std::printf("at 3840x2160: %.3f frames a second; CPU a frame: the program %.2f ms, Xvfb %.2f ms\n",
                rate, program_ms, server_ms);
    EXPECT_LT(program_ms + server_ms, 1000.0 / 70.086)
        << "CPU a frame at 3840x2160: the program " << program_ms << " ms, Xvfb " << server_ms
        << " ms; " << rate << " frames a second";
    const Schedule s = schedule_of(log, from, vga_rate);
    expect_paced(s, vga_rate, "at 3840x2160");
}

}  // namespace
