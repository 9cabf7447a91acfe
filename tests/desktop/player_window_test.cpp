// The window's player under Xvfb: a session opened at a frame, stepped both
// ways, branched by a key and opened from a page's link shows, byte for
// byte, the pictures the capture tool makes of the same frames.
#include "desktop_fixture.h"
#include "hosts/common/key_script.h"
#include "hosts/common/session_link.h"

namespace {

using namespace std::chrono_literals;
using namespace desktop_test;

class Player : public Desktop {
   protected:
    // The capture tool's PNG of a frame of a script (in the scratch folder).
    std::string capture(const std::string& script_option, uint64_t frame) {
        const std::string name = dir + "/capture-" + std::to_string(frame) + ".png";
        std::string cmd = "cd '" + dir + "' && '" CAPTURE_TOOL "' --keys '" + script_option +
                          "' --frames " + std::to_string(frame) + " --png '" + name + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return read_file(name);
    }

    // The window's F12 picture as saved: the exact bytes of an indexed PNG
    // with the DAC as its palette, written as the capture tool writes them.
    int shots = 0;
    std::string f12() {
        char name[32];
        std::snprintf(name, sizeof name, "/ribbonmelt-%04d.png", ++shots);
        key("F12");
        for (int i = 0; i < 500 && !exists(dir + name); ++i) std::this_thread::sleep_for(20ms);
        return read_file(dir + name);
    }

    // Waits for the title to name this frame, held by the player.
    bool held_at(uint64_t frame, std::chrono::milliseconds within = 5000ms) {
        return title_has("frame " + std::to_string(frame) + " - player paused", true, within);
    }

    void write(const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name) << text;
    }
};

// Ribbons, a pause the session answers, then the melt: held at a melt
// frame, one back (a kept picture), two forward (a kept one, then a new
// frame), then 705 back, past the ten seconds kept, into the ribbons (the
// program runs again from its first frame).
TEST_F(Player, HeldAndSteppedFramesAreTheCaptureToolsFrames) {
    write("session.keys", "# a session\n30:a,60:space\n60:b,400:esc\n");
    start({}, {"--keys", "@session.keys", "--at", "1000"});
    find_window();
    ASSERT_TRUE(held_at(1000)) << title();
    struct Step {
        const char* keys;
        uint64_t frame;
    } steps[] = {{"", 1000}, {"F6", 999}, {"F7 F7", 1001}, {"--repeat 705 --delay 1 F6", 296}};
    for (const Step& s : steps) {
        if (*s.keys) key(s.keys);
        // The long way back runs 296 frames again: generous for a loaded machine.
        ASSERT_TRUE(held_at(s.frame, 30000ms)) << s.keys << ": " << title();
        const std::string shown = f12();
        ASSERT_FALSE(shown.empty()) << "no screenshot at frame " << s.frame;
        EXPECT_TRUE(shown == capture("@session.keys", s.frame))
            << "frame " << s.frame << " differs from the capture tool's";
    }
    key("F5");  // plays on
    EXPECT_TRUE(title_has("player paused", false)) << title();
    kill(program, SIGTERM);
    expect_normal_end();
}

// A key typed while held at an earlier frame than the machine has run to:
// the session goes on from that frame with the new key, its later keys
// (which would have ended the demo) dropped, and a saved session says so.
TEST_F(Player, AKeyTypedAfterTheReplayStartsANewBranch) {
    start({}, {"--keys", "20:a,400:esc,420:esc", "--at", "100", "--save-keys", "branch.keys"});
    find_window();
    ASSERT_TRUE(held_at(100)) << title();
    key("F6 F6 F6");
    ASSERT_TRUE(held_at(97)) << title();
    key("x");
    EXPECT_TRUE(title_has("a new branch from frame 97: the session's 2 later keys dropped"))
        << title();
    std::this_thread::sleep_for(300ms);
    key("Pause");
    ASSERT_TRUE(title_has("player paused")) << title();
    const std::string t = title();
    const uint64_t frame = std::stoull(t.substr(t.find("frame ") + 6));
    EXPECT_GT(frame, 97u) << t;
    const std::string shown = f12();
    kill(program, SIGTERM);
    expect_normal_end();
    EXPECT_NE(err().find("a new branch from frame 97"), std::string::npos) << err();

    std::string script;
    std::istringstream lines(read_file(dir + "/branch.keys"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#') script += line;
    EXPECT_EQ(script, "20:a,97:x");
    EXPECT_TRUE(shown == capture("@branch.keys", frame)) << "frame " << frame;
}

// A live session held and stepped back: nothing was kept before the player
// was used, so the step runs the program again to the frame before; the
// saved session replays to the same picture.
TEST_F(Player, ALiveSessionHeldAndSteppedBack) {
    start({}, {"--save-keys", "live.keys"});
    find_window();
    key("a");
    std::this_thread::sleep_for(500ms);
    key("F5");
    ASSERT_TRUE(title_has("player paused")) << title();
    std::string t = title();
    const uint64_t held = std::stoull(t.substr(t.find("frame ") + 6));
    key("F6 F6");
    ASSERT_TRUE(held_at(held - 2)) << title();
    const std::string shown = f12();
    kill(program, SIGTERM);
    expect_normal_end();
    const std::string session = read_file(dir + "/live.keys");
    EXPECT_NE(session.find("# F12 at frame " + std::to_string(held - 2) + ":"), std::string::npos)
        << session;
    EXPECT_TRUE(shown == capture("@live.keys", held - 2)) << session;
}

// Without --at the session plays from its first frame; here it pauses the
// demo at frame 100 with no key left, and the window waits for the user.
TEST_F(Player, PlaysTheSessionFromItsFirstFrame) {
    start({}, {"--keys", "40:a,100:space"});
    find_window();
    ASSERT_TRUE(title_has("frame 100 - paused - any key resumes", true, 10000ms)) << title();
    EXPECT_TRUE(f12() == capture("40:a,100:space", 100));
    key("a");
    EXPECT_TRUE(title_has("any key resumes", false)) << title();
    kill(program, SIGTERM);
    expect_normal_end();
}

// The page's link, in its compact form and as a plain script with the rest
// of an address around it, opens at the frame it names.
TEST_F(Player, APageLinkOpensAtItsFrame) {
    const std::string script = "25:q,120:space,121:z,150:esc";
    std::vector<ScheduledKey> keys;
    std::string error;
    ASSERT_TRUE(parse_key_script(script, &keys, &error)) << error;
    const std::string expected = capture(script, 300);
    for (const std::string& address :
         {"https://example.org/ribbonmelt/" + encode_session_query(keys, 300),
          "http://localhost:8000/index.html?keys=" + script + "&at=300#top"}) {
        window = 0;
        start({}, {"--open", address});
        find_window();
        ASSERT_TRUE(held_at(300)) << address << ": " << title();
        EXPECT_TRUE(f12() == expected) << address;
        kill(program, SIGTERM);
        expect_normal_end();
    }
}

}  // namespace
