// The whole program through ribbonmelt-capture, each run in a scratch
// directory of its own so that its redirected standard output and "tst.log"
// stay out of the test runner's way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_files.h"
#include "tool_launch.h"

namespace {


struct Outcome {
    int exit_code = -1;
    std::string out, err;
    std::string video;  // --dump-video, when asked for
};

class Program : public ::testing::Test {
   protected:
    std::string dir;

    void SetUp() override {
        char name[] = "/tmp/ribbonmelt-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override {
        std::string cmd = "chmod -R u+w '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
    }

    // Runs the capture tool in `cwd` (default: the scratch directory).
    Outcome capture(std::vector<std::string> args, bool dump = true, std::string cwd = "") {
        if (cwd.empty()) cwd = dir;
        static int serial = 0;
        std::string tag = dir + "/run" + std::to_string(++serial);
        if (dump) {
            args.push_back("--dump-video");
            args.push_back(tag + ".video");
        }
        ToolLaunch l;
        l.args = args;
        l.cwd = cwd;
        l.stdout_path = tag + ".out";
        l.stderr_path = tag + ".err";
        Outcome r;
        r.exit_code = run_tool_to_end(CAPTURE_TOOL, l).code;
        r.out = read_file(tag + ".out");
        r.err = read_file(tag + ".err");
        if (dump) r.video = read_file(tag + ".video");
        return r;
    }

    std::string video(const std::string& keys, int frames) {
        std::vector<std::string> args{"--frames", std::to_string(frames)};
        if (!keys.empty()) args.insert(args.end(), {"--keys", keys});
        Outcome r = capture(args);
        EXPECT_EQ(r.exit_code, 0) << keys << ": " << r.err;
        EXPECT_EQ(r.video.size(), 65536u) << keys;
        return r.video;
    }

    std::string log() const { return dir + "/tst.log"; }
};

std::string repeat(const std::string& item, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + item;
    return s;
}

TEST_F(Program, EscapeChangesPhaseThenEndsTheProgram) {
    Outcome r = capture({"--keys", "1000:esc,1300:esc"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(r.err.empty());
    EXPECT_TRUE(exists(log()));
    EXPECT_TRUE(read_file(log()).empty());
    // The melt ran on the ribbon picture: different from the ribbon frame,
    // same neutral border as it had.
    std::string ribbon = video("", 1000);
    ASSERT_EQ(r.video.size(), 65536u);
    EXPECT_NE(r.video, ribbon);
    for (int x = 0; x < 320; ++x) EXPECT_EQ(static_cast<uint8_t>(r.video[x]), 128);
}

TEST_F(Program, KeysThatLeaveThePictureAsIfNothingWasPressed) {
    const std::string plain = video("", 40);
    const char* scripts[] = {
        "10:space,11:a",              // pause, resumed by any key
        "10:space,10:esc",            // Esc only resumes the pause
        "10:space,10:space",          // a second Space just resumes
        "5:a,6:plus,7:minus,8:00,9:enter,10:z",  // ignored in the ribbon phase
        "12:1,13:59,14:255",
    };
    for (const char* s : scripts) EXPECT_EQ(video(s, 40), plain) << s;
}

TEST_F(Program, EscapeInTheRibbonPhaseStartsTheMeltOnTheShownPicture) {
    // Esc read at frame 20 makes frame 21 the first melt pass; the same
    // happens whichever key code 27 arrives as, and one frame later when a
    // pause took the first Esc as its resuming key.
    const std::string melt = video("20:esc", 25);
    EXPECT_NE(melt, video("", 25));
    EXPECT_EQ(video("20:27", 25), melt);
    EXPECT_EQ(video("19:space,19:esc,20:esc", 25), melt);
    EXPECT_NE(video("20:space,20:esc,20:esc", 25), melt);  // one frame late
    EXPECT_EQ(video("20:space,20:esc,20:esc", 25), video("21:esc", 25));
}

TEST_F(Program, OneKeyPerFrameInOrder) {
    // Two Escs queued together: the first changes phase, the second, read a
    // frame later, ends the program after one melt pass.
    Outcome both = capture({"--keys", "10:esc,10:esc", "--frames", "50"});
    EXPECT_EQ(both.exit_code, 0);
    EXPECT_EQ(both.video, video("10:esc", 11));
    // Fourteen ignored keys delay an Esc by fourteen frames...
    EXPECT_EQ(video(repeat("10:a", 14) + ",10:esc", 30), video("24:esc", 30));
    // ...and the sixteenth key does not fit the BIOS buffer.
    EXPECT_EQ(video(repeat("10:a", 15) + ",10:esc", 30), video("", 30));
}

TEST_F(Program, MeltKeysFollowTheSameRules) {
    const std::string melt = video("5:esc", 30);
    EXPECT_EQ(video("5:esc,10:space,11:q,12:plus,13:minus", 30), melt);
    Outcome paused_esc = capture({"--keys", "5:esc,10:space,10:esc", "--frames", "30"});
    EXPECT_EQ(paused_esc.video, melt);
}

TEST_F(Program, PauseWithNoKeyLeftEndsTheRun) {
    Outcome r = capture({"--keys", "7:space"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.video, video("", 7));
    EXPECT_TRUE(read_file(log()).empty());
}

TEST_F(Program, AllocationFailuresEndWithErrorBeforeAnythingElse) {
    // 90 KB holds the program but not one frame; 150 KB holds one frame.
    for (const char* kb : {"90", "150"}) {
        Outcome r = capture({"--memory", kb, "--frames", "10"});
        EXPECT_EQ(r.exit_code, 1) << kb;
        EXPECT_EQ(r.out, "ERROR\x07\r\n") << kb;
        EXPECT_TRUE(r.err.empty()) << r.err;
        EXPECT_FALSE(exists(log())) << kb;
    }
    Outcome ok = capture({"--memory", "156", "--frames", "3"});
    EXPECT_EQ(ok.exit_code, 0);
}

TEST_F(Program, NoCoprocessorEndsWithItsMessage) {
    Outcome r = capture({"--no-fpu"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, "Numeric co-processor required\r\n");
    EXPECT_FALSE(exists(log()));
}

TEST_F(Program, LogIsTruncatedUnlessReadOnly) {
    { std::ofstream(log()) << "old content"; }
    EXPECT_EQ(capture({"--frames", "2"}).exit_code, 0);
    EXPECT_TRUE(read_file(log()).empty());

    { std::ofstream(log()) << "keep me"; }
    chmod(log().c_str(), 0444);  // read-only, even to root
    Outcome r = capture({"--frames", "2"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(log()), "keep me");
    EXPECT_EQ(r.video, video("", 2));
}

TEST_F(Program, LogIsNeverReachedThroughOtherKindsOfFile) {
    const std::string plain = video("", 3);
    std::string target = dir + "/target";
    { std::ofstream(target) << "precious"; }

    ASSERT_EQ(unlink(log().c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), log().c_str()), 0);
    EXPECT_EQ(video("", 3), plain);
    EXPECT_EQ(read_file(target), "precious");

    ASSERT_EQ(unlink(log().c_str()), 0);
    ASSERT_EQ(symlink((dir + "/nowhere").c_str(), log().c_str()), 0);
    EXPECT_EQ(video("", 3), plain);
    EXPECT_FALSE(exists(dir + "/nowhere"));

    ASSERT_EQ(unlink(log().c_str()), 0);
    ASSERT_EQ(mkfifo(log().c_str(), 0644), 0);  // would block an open for writing
    EXPECT_EQ(video("", 3), plain);

    ASSERT_EQ(unlink(log().c_str()), 0);
    ASSERT_EQ(mkdir(log().c_str(), 0755), 0);
    EXPECT_EQ(video("", 3), plain);
}

TEST_F(Program, RunsWhereTheLogCannotBeCreated) {
    // Nobody, root included, creates files in /proc.
    Outcome r = capture({"--frames", "3"}, true, "/proc");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.video, video("", 3));
}

TEST_F(Program, MalformedCommandLinesRunNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"--keys", "0:esc"},      {"--keys", "5:escape"},  {"--keys", "5:300"},
        {"--keys", "5:esc,"},     {"--keys", "five:esc"},  {"--frames", "0"},
        {"--frames", "lots"},     {"--memory", "700"},     {"--memory", "10", "--frames", "5"},
        {"--unknown"},            {},                      {"--frames", "5", "extra"},
        {"--keys", "@missing.txt"},
    };
    for (const auto& args : cases) {
        Outcome r = capture(args, false);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(r.exit_code, 2) << shown;
        EXPECT_TRUE(r.out.empty()) << shown;
        EXPECT_FALSE(r.err.empty()) << shown;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << shown << ": " << r.err;  // one line
        EXPECT_FALSE(exists(log())) << shown;
    }
}

// Every number on the command line is a whole decimal number in range:
// what strtoull or a stream would take with a sign, an exponent or a wrap
// (-1 read as 18446744073709551615, a run that never ends) is refused.
TEST_F(Program, NumbersAreWholeNumbers) {
    const std::vector<std::string> bad = {"-1", "+5",  "1e3", "5.0", "0x10", " 5",
                                          "5 ", "",    "05a", "18446744073709551616",
                                          "99999999999999999999999"};
    const std::vector<std::vector<std::string>> options = {
        {"--frames"},
        {"--memory", "--frames", "5"},
        {"--from", "--frames", "5", "--gif", "a.gif"},
        {"--every", "--frames", "5", "--gif", "a.gif"},
        {"--scale", "--frames", "5", "--gif", "a.gif"},
    };
    for (const auto& option : options)
        for (const std::string& value : bad) {
            std::vector<std::string> args{option[0], value};
            args.insert(args.end(), option.begin() + 1, option.end());
            Outcome r = capture(args, false);
            EXPECT_EQ(r.exit_code, 2) << option[0] << " '" << value << "'";
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
            EXPECT_NE(r.err.find(option[0]), std::string::npos) << r.err;
            EXPECT_FALSE(exists(log())) << option[0] << " " << value;
        }
    // The largest values still run (a frame limit past the program's end).
    Outcome r = capture({"--keys", "3:esc,4:esc", "--frames", "18446744073709551615"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.video, video("3:esc", 4));
}

TEST_F(Program, KeyScriptsFromFiles) {
    const std::string inline_run = video("10:space,11:a,20:esc", 30);
    const std::string file = dir + "/session.keys";
    {
        std::ofstream(file) << "# a session\n"
                               "10:space, 11:a   # paused, resumed\r\n"
                               "\n"
                               "  # Esc starts the melt\n"
                               "20:esc\n";
    }
    Outcome r = capture({"--keys", "@" + file, "--frames", "30"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.video, inline_run);
    // A script file with a bad item is refused like the same item inline.
    ASSERT_EQ(unlink(log().c_str()), 0);
    const char* bad[] = {"10:space,,20:esc\n", "10:sp ace\n", "10:space,\n20:esc\n", "0:esc\n"};
    for (const char* text : bad) {
        { std::ofstream(file) << text; }
        Outcome b = capture({"--keys", "@" + file, "--frames", "30"}, false);
        EXPECT_EQ(b.exit_code, 2) << text;
        EXPECT_EQ(b.err.find('\n'), b.err.size() - 1) << b.err;
        EXPECT_FALSE(exists(log())) << text;
    }
}

TEST_F(Program, WritesDacAndAspectCorrectPng) {
    Outcome r = capture({"--frames", "5", "--dump-dac", dir + "/dac.bin", "--png", dir + "/shot.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string dac = read_file(dir + "/dac.bin");
    ASSERT_EQ(dac.size(), 768u);
    EXPECT_EQ(dac.substr(3 * 129, 3), std::string("\x07\x00\x00", 3));
    EXPECT_EQ(dac.substr(3 * 64, 3), std::string("\x00\x13\x3f", 3));
    std::string png = read_file(dir + "/shot.png");
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // IHDR: 320x200, 8 bits, palette colour.
    EXPECT_EQ(png.substr(16, 10), std::string("\0\0\x01\x40\0\0\0\xc8\x08\x03", 10));
    size_t phys = png.find("pHYs");
    ASSERT_NE(phys, std::string::npos);
    EXPECT_EQ(png.substr(phys + 4, 9), std::string("\0\0\0\x06\0\0\0\x05\0", 9));

    Outcome bad = capture({"--frames", "5", "--png", dir + "/missing/shot.png"}, false);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("missing"), std::string::npos);
    EXPECT_FALSE(exists(dir + "/missing"));
}

}  // namespace
