// Sessions the window cannot open: a bad script, file, address or frame is
// said in one line and ends the program with 2, display or not, before any
// window opens.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../test_files.h"

namespace {

// Runs every bad session twice, once with DISPLAY unset and once with a display that is named but
// not expected to answer. The same exit code 2 and the same words are wanted both times, which
// shows that the session is checked before the display matters.
TEST(PlayerOptions, BadSessionsEndWith2AndSayWhy) {
    char name[] = "/tmp/ribbonmelt-player-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name, err_path = dir + "/.err";
    // says is only a part of the expected message, enough to show which fault was reported. Each
    // case has at least two arguments, since the failure texts below print args[1].
    // 18446744073709551616 is 2 to the 64th, one more than a 64-bit frame number can hold.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--keys", "@missing.keys"}, "missing.keys"},
        {{"--keys", "5:nokey"}, "\"5:nokey\""},
        {{"--at", "5"}, "--at N needs the session's keys"},
        {{"--keys", "1:a", "--at", "0"}, "--at 0"},
        {{"--keys", "1:a", "--at", "1e3"}, "--at 1e3"},
        {{"--keys", "1:a", "--at", "18446744073709551616"}, "--at 18446744073709551616"},
        // Frames the session does not reach: it ends the demo, or leaves it
        // paused with no key to go on.
        {{"--keys", "10:esc,20:esc", "--at", "21"}, "the session ends the demo at frame 20"},
        {{"--keys", "10:space", "--at", "11"}, "the session stops at frame 10"},
        {{"--open", "?keys=5:esc,9:esc&at=10"}, "the session ends the demo at frame 9"},
        {{"--open", "https://example.org/ribbonmelt/?at=5"}, "no keys= or k="},
        {{"--open", "?keys=1:a&at=3&keys=2:b"}, "keys= is given twice"},
        {{"--open", "?k=AA&at=3"}, "k=AA"},
        {{"--open", "?keys=1:a&at=two"}, "at=two"},
        {{"--open", "?keys=1:a&at=2", "--keys", "1:a"}, "not with --keys or --at"},
        {{"--cycle", "1", "--keys", "1:a"}, "--cycle"},
    };
    for (const auto& c : cases) {
        for (const char* display : {"", ":9999"}) {
            pid_t pid = fork();
            if (pid == 0) {
                // The relative name @missing.keys is looked up in the empty scratch folder, so it
                // is sure to be missing.
                if (chdir(dir.c_str()) != 0) _exit(120);
                if (!freopen(err_path.c_str(), "w", stderr)) _exit(122);
                // The empty string selects the run without DISPLAY.
                if (*display)
                    setenv("DISPLAY", display, 1);
                else
                    unsetenv("DISPLAY");
                unsetenv("WAYLAND_DISPLAY");
                setenv("XDG_CONFIG_HOME", (dir + "/.config").c_str(), 1);
                // The program's name comes first and a null pointer last, as execv requires.
                std::vector<char*> argv{const_cast<char*>(DESKTOP_PROGRAM)};
                for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
                argv.push_back(nullptr);
                execv(DESKTOP_PROGRAM, argv.data());
                // Reached only if execv fails; 123 can't be taken for the expected 2.
                _exit(123);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            // Read after waitpid, when the child has finished writing; opening with "w" empties
            // the file for each run.
            const std::string err = read_file(err_path);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2)
                << c.args[1] << " (status " << status << "): " << err;
            // Exactly one newline: neither silence nor a second message after the first passes.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find(c.says), std::string::npos) << c.args[1] << ": " << err;
        }
    }
    // Takes the error file along with anything the program put under .config.
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
