// The desktop program where there is no display: it says what is missing,
// and its options for a user (--help, --version) work all the same.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "../test_files.h"

namespace {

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
        EXPECT_EQ(out.rfind("ribbonmelt", 0), 0u) << option << ": " << out;
        size_t widest = 0;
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

}  // namespace
