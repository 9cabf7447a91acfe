// The desktop program where there is no display: it says what is missing,
// and its options for a user (--help, --version) work all the same.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../address_sanitizer.h"
#include "../test_files.h"

namespace {

// No Xvfb needed: with no display the program says so and leaves nothing.
TEST(DesktopWithoutDisplay, SaysWhatIsMissingAndExits1) {
    // mkdtemp writes the chosen name over the X's, so it needs a writable array and not a string
    // literal.
    char name[] = "/tmp/ribbonmelt-desktop-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    std::string dir = name;
    // An empty entry stands for DISPLAY unset, and ":9999" for a display that is named but
    // expected not to answer.
    for (const char* display : {"", ":9999"}) {
        // The error text goes outside dir, because dir has to stay empty for the rmdir below to
        // succeed.
        std::string err_path = "/tmp/ribbonmelt-nodisplay-" + std::to_string(getpid());
        pid_t pid = fork();
        if (pid == 0) {
            // Setup failures in the child leave through _exit with codes of their own (120, 122,
            // 123), so they can't pass for the expected 1. _exit also keeps the forked copy of the
            // test runner from running its exit handlers.
            if (chdir(dir.c_str()) != 0) _exit(120);
            if (!freopen(err_path.c_str(), "w", stderr)) _exit(122);
            if (*display)
                setenv("DISPLAY", display, 1);
            else
                unsetenv("DISPLAY");
            // Without these two lines the result would depend on the caller's session: a Wayland
            // display, or an SDL driver chosen in the environment, could let the program start.
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("SDL_VIDEODRIVER");
            execl(DESKTOP_PROGRAM, DESKTOP_PROGRAM, static_cast<char*>(nullptr));
            _exit(123);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        std::string err = read_file(err_path);
        std::remove(err_path.c_str());
        // WEXITSTATUS means something only after a normal exit, so WIFEXITED is asked first; a
        // crash fails here too.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << display;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find("ribbonmelt-capture"), std::string::npos) << err;
        // A named display must be quoted in the message; with none set, the variable DISPLAY
        // itself must be mentioned.
        EXPECT_NE(err.find(*display ? display : "DISPLAY"), std::string::npos) << err;
        // rmdir refuses a folder that isn't empty, so its success is the proof that the program
        // left no files.
        EXPECT_EQ(rmdir(dir.c_str()), 0) << "files left behind in " << dir;
        // The next round needs the folder again; after the last round the rmdir below the loop
        // removes it.
        mkdir(dir.c_str(), 0700);
    }
    rmdir(dir.c_str());
}

// Runs each option with stdout sent to a file, then checks the exit code, the first word and the
// width of the text.
TEST(DesktopWithoutDisplay, HelpAndVersionNeedNoDisplay) {
    for (const char* option : {"--help", "--version"}) {
        std::string out_path = "/tmp/ribbonmelt-nodisplay-out-" + std::to_string(getpid());
        pid_t pid = fork();
        if (pid == 0) {
            if (!freopen(out_path.c_str(), "w", stdout)) _exit(122);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            execl(DESKTOP_PROGRAM, DESKTOP_PROGRAM, option, static_cast<char*>(nullptr));
            _exit(123);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        std::string out = read_file(out_path);
        std::remove(out_path.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << option;
        // rfind with position 0 can match only at the very start, so this is a prefix test.
        EXPECT_EQ(out.rfind("ribbonmelt", 0), 0u) << option << ": " << out;
        size_t widest = 0;
        // Measures the longest line, newline excluded. A last line without a newline counts up to
        // the end of the text: "ab\nabcd" gives 2, then 4.
        for (size_t start = 0, end; start < out.size(); start = end + 1) {
            end = out.find('\n', start);
            if (end == std::string::npos) end = out.size();
            widest = std::max(widest, end - start);
        }
        EXPECT_LE(widest, 80u) << option << ": " << out;
        if (std::string(option) == "--version") {
            EXPECT_NE(out.find(" (commit "), std::string::npos) << out;
        }
    }
}

// How one run ended: code is the exit status, or 128 plus the signal number if a signal killed it;
// err is all it wrote to stderr.
struct Ran {
    int code = -1;
    std::string err;
};

// The program with no display, in `dir`, under an address-space limit when
// one is given.
Ran run_without_display(const std::string& dir, const std::vector<std::string>& args,
                        rlim_t address_space = 0) {
    // The callers pass an absolute dir, so this path names the same file before and after the
    // child's chdir.
    const std::string err_path = dir + "/.err";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(120);
        if (!freopen(err_path.c_str(), "w", stderr)) _exit(122);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // Points the configuration folder into dir, so that the user's own settings stay out of
        // the run.
        setenv("XDG_CONFIG_HOME", (dir + "/.config").c_str(), 1);
        // The limit is set in the child alone and survives execv, so the test process keeps its
        // own. Zero means no limit.
        if (address_space) {
            rlimit limit{address_space, address_space};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(124);
        }
        // execv wants a null-terminated array of char pointers. These point into args, which stays
        // alive until the program is replaced.
        std::vector<char*> argv{const_cast<char*>(DESKTOP_PROGRAM)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(DESKTOP_PROGRAM, argv.data());
        _exit(123);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Ran r;
    // A crash stays distinct from the codes 1 and 2 expected by the tests: an abort, signal 6,
    // gives 134.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = read_file(err_path);
    std::remove(err_path.c_str());
    return r;
}

// The window's command line is read by the capture tool's rules and said in
// the same words: one line whatever the value holds, the nearest option
// suggested, exit 2, before anything else.
TEST(DesktopWithoutDisplay, CommandLinesRefusedInOneLineInTheProgramsWords) {
    char name[] = "/tmp/ribbonmelt-desktop-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"--fulscreen"}, "ribbonmelt: unknown option --fulscreen (did you mean --fullscreen?); see ribbonmelt --help\n"},
        {{"--fullscreen=yes"}, "ribbonmelt: --fullscreen takes no value (--fullscreen=yes); see ribbonmelt --help\n"},
        {{"--rate"}, "ribbonmelt: --rate needs a value; see ribbonmelt --help\n"},
        {{"--rate", "--size"}, "ribbonmelt: --rate needs a value (--size is an option); see ribbonmelt --help\n"},
        {{"--keys", "1:a", "--keys", "2:b"}, "ribbonmelt: --keys is given twice; see ribbonmelt --help\n"},
        {{"-window-id"}, "ribbonmelt: --window-id needs a value; see ribbonmelt --help\n"},
        {{"extra"}, "ribbonmelt: unexpected argument extra: every value follows its option; see ribbonmelt --help\n"},
        {{"--size", "1\n2"}, "ribbonmelt: --size 1\\n2: expected WIDTHxHEIGHT, at least 160x100\n"},
        {{"--scale", "x\x1b[2J"}, "ribbonmelt: --scale x\\x1B[2J: expected sharp or whole\n"},
        {{"--save-keys", "no/such\tfolder/s.keys"},
         "ribbonmelt: --save-keys: cannot write no/such\\tfolder/s.keys: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        // The cases share one folder, and the error file is removed after each run.
        const Ran r = run_without_display(dir, c.args);
        EXPECT_EQ(r.code, 2) << c.args[0];
        // The whole text is compared, so an extra line or a raw control character from the value
        // fails the case.
        EXPECT_EQ(r.err, c.said) << c.args[0];
    }
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// Memory that runs out is one line and exit 1, as in the capture tool: a
// 60 MB session to replay in a 200 MB address space (the file is read, its
// keys do not fit).
TEST(DesktopWithoutDisplay, MemoryThatRunsOutIsOneLineAndExitOne) {
    if (address_sanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    char name[] = "/tmp/ribbonmelt-desktop-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string dir = name;
    {
        // The inner block closes the stream, so the file is complete on disk before the program
        // reads it.
        std::ofstream big(dir + "/big.keys");
        // Each "1:a," is 4 bytes, so 60 MB makes 15,728,640 keys; the last one is written without
        // a comma to end the list properly.
        for (size_t written = 0; written < (60u << 20); written += 4) big << "1:a,";
        big << "1:a\n";
    }
    // The file name is relative and is found because the child changes into dir first.
    const Ran r = run_without_display(dir, {"--keys", "@big.keys"}, 200u << 20);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_EQ(r.err, "ribbonmelt: out of memory\n");
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
