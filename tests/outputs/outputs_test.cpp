// What the capture tool does to the places it writes: every output checked
// before the first frame, all of them placed together or none, links
// written through, devices, FIFOs and standard output written in place,
// permission bits kept, per-frame PNGs, and nothing left behind by a signal
// at any stage.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"
#include "tool_launch.h"
#include "tools/capture/png_frames.h"

namespace fs = std::filesystem;

namespace {

struct Launch {
    std::vector<std::string> args;
    std::optional<std::string> path;  // replaces PATH
    rlim_t file_size_limit = RLIM_INFINITY;
    int stdout_fd = -1;  // default: a file beside the scratch directory
    int stderr_fd = -1;
};

Launch launch(std::vector<std::string> args, std::optional<std::string> path = std::nullopt,
              rlim_t file_size_limit = RLIM_INFINITY) {
    Launch l;
    l.args = std::move(args);
    l.path = std::move(path);
    l.file_size_limit = file_size_limit;
    return l;
}

struct Ended {
    int code = -1;    // exit code, or -1 when ended by a signal
    int signal = 0;   // the signal that ended it
    std::string out, err;
};

class Outputs : public ::testing::Test {
   protected:
    fs::path dir;
    std::string out_file, err_file;

    void SetUp() override {
        char name[] = "/tmp/ribbonmelt-outputs-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        out_file = dir.string() + ".out";
        err_file = dir.string() + ".err";
    }
    void TearDown() override {
        fs::remove_all(dir);
        fs::remove(out_file);
        fs::remove(err_file);
    }

    std::string at(const std::string& name) const { return (dir / name).string(); }

    // Starts the tool in the scratch directory with every signal it is sent
    // here at its default disposition, whatever the test runner ignores.
    pid_t start(const Launch& l) {
        ToolLaunch t;
        t.args = l.args;
        t.cwd = dir.string();
        t.stdout_path = out_file;
        t.stderr_path = err_file;
        t.stdout_fd = l.stdout_fd;
        t.stderr_fd = l.stderr_fd;
        t.path = l.path;
        t.file_size_limit = l.file_size_limit;
        return start_tool(CAPTURE_TOOL, t);
    }

    Ended wait_for(pid_t pid) {
        const ToolExit x = wait_tool(pid);
        Ended e;
        e.code = x.code;
        e.signal = x.signal;
        e.out = read_file(out_file);
        e.err = read_file(err_file);
        return e;
    }

    Ended run(const Launch& l) { return wait_for(start(l)); }
    Ended run(const std::vector<std::string>& args) { return run(launch(args)); }

    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename());
        std::sort(n.begin(), n.end());
        return n;
    }

    // What a plain run writes to a regular file, made in a directory of its own.
    std::string reference(const std::vector<std::string>& args, const std::string& option) {
        fs::path here = dir / "reference";
        fs::create_directory(here);
        std::vector<std::string> a = args;
        a.insert(a.end(), {option, (here / "file").string()});
        Ended e = run(a);
        EXPECT_EQ(e.code, 0) << e.err;
        std::string bytes = read_file((here / "file").string());
        fs::remove_all(here);
        fs::remove(at("tst.log"));
        return bytes;
    }
};

int lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

// Waits for a condition that an outside program's progress makes true.
// The limit is generous: it is only reached when something is wrong.
template <typename Condition>
bool eventually(Condition condition, double seconds = 60) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool has_temporary(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.') return true;
    return false;
}

const std::vector<std::string> short_run = {"--keys", "20:esc,30:esc"};

// ---------------------------------------------------------------------------
// Checked before the first frame, placed together or not at all

TEST_F(Outputs, AnOutputThatCannotBeOpenedStopsTheToolBeforeTheProgramStarts) {
    // The program makes tst.log as it starts: none means nothing ran.
    const std::vector<std::vector<std::string>> cases = {
        {"--frames", "20000", "--dump-video", "missing/v.bin"},
        {"--frames", "5", "--dump-video", "ok.bin", "--png", "missing/x.png"},
        {"--frames", "5", "--gif", "ok.gif", "--dump-dac", "ok.dac", "--png-frames", "missing/%d.png"},
        {"--frames", "5", "--png-frames", "f%d.png", "--gif", "."},
    };
    for (const auto& args : cases) {
        Ended e = run(args);
        EXPECT_EQ(e.code, 1) << args[3] << ": " << e.err;
        EXPECT_EQ(lines(e.err), 1) << e.err;
        EXPECT_TRUE(names().empty()) << args.back();
    }
}

TEST_F(Outputs, AFailingOutputLeavesNoneOfTheOthers) {
    // Files may grow to 60,000 bytes: the video dump (65,536) is the one
    // output that cannot be written, and the last. Every other output
    // and every frame file goes, and files from before stay as they were.
    { std::ofstream(at("out.gif")) << "old"; }
    Ended e = run(launch({"--frames", "30", "--gif", "out.gif", "--png-frames", "f%d.png", "--every",
                          "10", "--dump-dac", "dac.bin", "--dump-video", "video.bin"},
                         std::nullopt, 60000));
    EXPECT_EQ(e.code, 1) << e.err;
    EXPECT_EQ(lines(e.err), 1) << e.err;
    EXPECT_NE(e.err.find("video.bin"), std::string::npos) << e.err;
    EXPECT_EQ(names(), (std::vector<std::string>{"out.gif", "tst.log"}));
    EXPECT_TRUE(read_file(at("out.gif")) == "old");
}

TEST_F(Outputs, AFileTooLargeIsAWriteErrorNotASilentDeath) {
    // SIGXFSZ at its default would end the tool before it could clean up.
    Ended e = run(launch({"--frames", "400", "--gif", "out.gif"}, std::nullopt, 100000));
    EXPECT_EQ(e.signal, 0);
    EXPECT_EQ(e.code, 1) << e.err;
    EXPECT_NE(e.err.find("out.gif"), std::string::npos) << e.err;
    EXPECT_EQ(names(), std::vector<std::string>{"tst.log"});
}

// ---------------------------------------------------------------------------
// What sits at the target

TEST_F(Outputs, SymbolicLinksAreWrittenThrough) {
    const std::string gif = reference(short_run, "--gif");
    fs::create_directories(dir / "elsewhere");
    { std::ofstream(at("elsewhere/real.gif")) << "old"; }
    fs::create_symlink("elsewhere/real.gif", dir / "link.gif");
    fs::create_symlink("link.gif", dir / "chain.gif");          // a link to a link
    fs::create_symlink("elsewhere/new.gif", dir / "dangling.gif");  // to a file not there yet
    for (const char* target : {"link.gif", "chain.gif", "dangling.gif"}) {
        std::vector<std::string> args = short_run;
        args.insert(args.end(), {"--gif", target});
        Ended e = run(args);
        ASSERT_EQ(e.code, 0) << target << ": " << e.err;
        EXPECT_TRUE(fs::is_symlink(dir / target)) << target;
    }
    EXPECT_EQ(read_file(at("elsewhere/real.gif")), gif);
    EXPECT_EQ(read_file(at("elsewhere/new.gif")), gif);
    EXPECT_FALSE(has_temporary(dir));
    EXPECT_FALSE(has_temporary(dir / "elsewhere"));

    fs::create_symlink("loop.gif", dir / "loop.gif");
    std::vector<std::string> args = short_run;
    args.insert(args.end(), {"--gif", "loop.gif"});
    Ended loop = run(args);
    EXPECT_EQ(loop.code, 1);
    EXPECT_EQ(lines(loop.err), 1) << loop.err;
}

TEST_F(Outputs, ExistingFilesKeepTheirPermissionBits) {
    for (mode_t mode : {mode_t(0640), mode_t(0444), mode_t(0600), mode_t(0755)}) {
        fs::remove(at("out.bin"));
        { std::ofstream(at("out.bin")) << "old"; }
        ASSERT_EQ(chmod(at("out.bin").c_str(), mode), 0);
        Ended e = run({"--frames", "3", "--dump-dac", "out.bin"});
        ASSERT_EQ(e.code, 0) << e.err;
        struct stat st;
        ASSERT_EQ(stat(at("out.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(fs::file_size(dir / "out.bin"), 768u);
    }
    // A new file gets the usual bits.
    mode_t mask = umask(022);
    Ended e = run({"--frames", "3", "--dump-dac", "new.bin"});
    umask(mask);
    ASSERT_EQ(e.code, 0) << e.err;
    struct stat st;
    ASSERT_EQ(stat(at("new.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(Outputs, AFifoIsStreamedToAndStaysAFifo) {
    const std::string gif = reference(short_run, "--gif");
    ASSERT_EQ(mkfifo(at("pipe.gif").c_str(), 0644), 0);
    std::string received;
    std::thread reader([&] { received = read_file(at("pipe.gif")); });
    std::vector<std::string> args = short_run;
    args.insert(args.end(), {"--gif", "pipe.gif"});
    Ended e = run(args);
    reader.join();
    EXPECT_EQ(e.code, 0) << e.err;
    EXPECT_EQ(received, gif);
    struct stat st;
    ASSERT_EQ(lstat(at("pipe.gif").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(has_temporary(dir));
}

TEST_F(Outputs, DevicesAreWrittenInPlace) {
    // Nodes of our own where we may make them (as root, when a tool that
    // replaced a node would replace the system's /dev/null for everyone);
    // otherwise the system's, which no one else can replace.
    std::string null = at("null"), full = at("full");
    if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        ASSERT_NE(geteuid(), 0u);
        fs::remove(null);
        null = "/dev/null";
        full = "/dev/full";
    }
    std::vector<std::string> args = short_run;
    args.insert(args.end(), {"--gif", null, "--dump-video", "v.bin"});
    Ended ok = run(args);
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_TRUE(exists(at("v.bin")));
    fs::remove(at("v.bin"));
    args = short_run;
    args.insert(args.end(), {"--gif", full, "--dump-video", "v.bin"});
    Ended failed = run(args);
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(lines(failed.err), 1) << failed.err;
    EXPECT_NE(failed.err.find("No space left"), std::string::npos) << failed.err;
    for (const std::string& node : {null, full}) {
        struct stat st;
        ASSERT_EQ(lstat(node.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << node;
    }
    // The full device failed, so the video dump of that run is not left.
    EXPECT_FALSE(exists(at("v.bin")));
    EXPECT_FALSE(has_temporary(dir));
}

TEST_F(Outputs, DashIsStandardOutputAndNothingElseWritesThere) {
    const std::string gif = reference(short_run, "--gif");
    std::vector<std::string> args = short_run;
    args.insert(args.end(), {"--gif", "-"});
    Ended e = run(args);
    EXPECT_EQ(e.code, 0) << e.err;
    EXPECT_EQ(e.out, gif);
    EXPECT_EQ(names(), std::vector<std::string>{"tst.log"});

    // The program's own message, which goes to standard output, moves to
    // standard error so that the dump stays whole.
    Ended error = run({"--memory", "150", "--frames", "3", "--dump-dac", "-"});
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.out.size(), 768u);
    EXPECT_NE(error.err.find("ERROR"), std::string::npos) << error.err;

    Ended twice = run({"--frames", "3", "--dump-dac", "-", "--png", "-"});
    EXPECT_EQ(twice.code, 2);
    EXPECT_EQ(lines(twice.err), 1) << twice.err;
    EXPECT_TRUE(twice.out.empty());
}

// ---------------------------------------------------------------------------
// Frame files

TEST_F(Outputs, PngFramesAreThePngOfEachRecordedFrame) {
    Ended e = run({"--keys", "20:esc,30:esc", "--from", "3", "--every", "7", "--png-frames",
                   "f-%03d.png"});
    ASSERT_EQ(e.code, 0) << e.err;
    // Ribbon frames 3, 10, 17 and melt passes 24 (the run ends at 30).
    EXPECT_EQ(names(), (std::vector<std::string>{"f-003.png", "f-010.png", "f-017.png",
                                                 "f-024.png", "tst.log"}));
    for (int frame : {3, 10, 17, 24}) {
        char name[16];
        std::snprintf(name, sizeof name, "f-%03d.png", frame);
        std::string file = read_file(at(name));
        EXPECT_EQ(file, reference({"--keys", "20:esc", "--frames", std::to_string(frame)}, "--png"))
            << name;
    }
}

TEST(FramePattern, TakesOneDecimalConversionAndNothingElse) {
    const struct {
        const char* pattern;
        uint64_t frame;
        const char* name;  // nullptr: refused
    } cases[] = {
        {"frame-%05d.png", 42, "frame-00042.png"},
        {"frame-%05d.png", 1234567, "frame-1234567.png"},
        {"%d.png", 7, "7.png"},
        {"%3d.png", 7, "  7.png"},
        {"dir/100%%-%d.png", 9, "dir/100%-9.png"},
        {"f%020d", UINT64_MAX, "f18446744073709551615"},
        {"f%d", UINT64_MAX, "f18446744073709551615"},
        {"frame.png", 1, nullptr},
        {"%d-%d.png", 1, nullptr},
        {"%s.png", 1, nullptr},
        {"%n%d.png", 1, nullptr},
        {"%x.png", 1, nullptr},
        {"%ld.png", 1, nullptr},
        {"%-5d.png", 1, nullptr},
        {"%.3d.png", 1, nullptr},
        {"%*d.png", 1, nullptr},
        {"%021d.png", 1, nullptr},
        {"%99999999999d.png", 1, nullptr},
        {"%d/frame.png", 1, nullptr},
        {"frame%", 1, nullptr},
        {"100%-%d.png", 1, nullptr},
    };
    for (const auto& c : cases) {
        FramePattern p;
        std::string error;
        bool ok = parse_frame_pattern(c.pattern, &p, &error);
        EXPECT_EQ(ok, c.name != nullptr) << c.pattern;
        if (ok && c.name) {
            EXPECT_EQ(frame_file_name(p, c.frame), c.name) << c.pattern;
        } else if (!ok) {
            EXPECT_NE(error.find(c.pattern), std::string::npos) << error;
        }
    }
}

TEST_F(Outputs, ABadFramePatternRunsNothing) {
    for (const char* pattern : {"frame.png", "%s%d.png", "%d%d.png"}) {
        Ended e = run({"--frames", "5", "--png-frames", pattern});
        EXPECT_EQ(e.code, 2) << pattern;
        EXPECT_EQ(lines(e.err), 1) << e.err;
        EXPECT_TRUE(names().empty()) << pattern;
    }
}

// ---------------------------------------------------------------------------
// Signals

// Every kind of output at once: a temporary file (GIF), frame files, a
// video (ffmpeg, played by a script) and a final dump.
class Interrupts : public Outputs {
   protected:
    fs::path bin;
    void SetUp() override {
        Outputs::SetUp();
        char name[] = "/tmp/ribbonmelt-fake-ffmpeg-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        bin = name;
        // Takes every frame, then writes the file and takes its time over
        // finishing, announcing that in a marker file.
        std::ofstream(bin / "ffmpeg") << "#!/bin/sh\n"
                                         "echo $$ >" << (bin / "pid").string() << "\n"
                                         "cat >/dev/null\n"
                                         "for last; do :; done\n"
                                         "echo video >\"$last\"\n"
                                         "touch " << (bin / "finishing").string() << "\n"
                                         "exec sleep 60\n";
        fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    }
    void TearDown() override {
        fs::remove_all(bin);
        Outputs::TearDown();
    }
    Launch everything(const std::string& frames) {
        return launch({"--frames", frames, "--gif", "out.gif", "--video", "out.mkv",
                       "--png-frames", "f%d.png", "--dump-video", "v.bin"},
                      bin.string() + ":/usr/bin:/bin");
    }
    void expect_nothing_left(const Ended& e, int sig) {
        EXPECT_EQ(e.signal, sig) << strsignal(sig) << ": " << e.err;
        EXPECT_EQ(names(), std::vector<std::string>{"tst.log"}) << strsignal(sig);
        // The encoder was stopped with the tool (and waited for, so it is gone).
        pid_t encoder = std::atoi(read_file((bin / "pid").string()).c_str());
        ASSERT_GT(encoder, 0);
        EXPECT_NE(kill(encoder, 0), 0) << strsignal(sig) << ": the encoder still runs";
        if (kill(encoder, 0) == 0) kill(encoder, SIGKILL);
    }
};

TEST_F(Interrupts, DuringTheRun) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM}) {
        fs::remove(bin / "pid");
        pid_t pid = start(everything("1000000"));
        // Frame files are under temporary names until the run has succeeded.
        const std::string sixth = at(".f6.png.ribbonmelt-" + std::to_string(pid));
        ASSERT_TRUE(eventually([&] { return exists(sixth) && exists((bin / "pid").string()); }))
            << strsignal(sig);
        kill(pid, sig);
        expect_nothing_left(wait_for(pid), sig);
        fs::remove(at("tst.log"));
    }
}

TEST_F(Interrupts, WhileTheEncoderFinishes) {
    for (int sig : {SIGINT, SIGTERM}) {
        fs::remove(bin / "finishing");
        fs::remove(bin / "pid");
        pid_t pid = start(everything("40"));
        ASSERT_TRUE(eventually([&] { return exists((bin / "finishing").string()); }));
        kill(pid, sig);
        expect_nothing_left(wait_for(pid), sig);
        fs::remove(at("tst.log"));
    }
}

TEST_F(Interrupts, WhileAnOutputWaitsToBeOpened) {
    // A FIFO with no reader holds its opening; the dump opened before it has
    // its temporary file by then.
    ASSERT_EQ(mkfifo(at("pipe.gif").c_str(), 0644), 0);
    pid_t pid = start(launch({"--frames", "5", "--dump-video", "v.bin", "--gif", "pipe.gif"}));
    ASSERT_TRUE(eventually([&] { return has_temporary(dir); }));
    kill(pid, SIGTERM);
    Ended e = wait_for(pid);
    EXPECT_EQ(e.signal, SIGTERM);
    EXPECT_EQ(names(), std::vector<std::string>{"pipe.gif"});
}

TEST_F(Outputs, ProgressCountsRecordedFramesAndIsClearedOnInterrupt) {
    int master = -1, terminal = -1;
    ASSERT_EQ(openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    // 20,000 frames before --from: if they were counted the total would
    // say 1,000,000.
    Launch l = launch({"--frames", "1000000", "--from", "20001", "--gif", "out.gif"});
    l.stderr_fd = terminal;
    pid_t pid = start(l);
    // The terminal stays open here: once its last writer closes it, Linux may
    // report the hangup before the last bytes reach the reader.
    std::string shown;
    auto read_some = [&](int wait_ms) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) return false;
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) shown.append(buf, size_t(n));
        return n > 0;
    };
    ASSERT_TRUE(eventually([&] {
        read_some(10);
        return shown.find(" of 980000") != std::string::npos;
    })) << shown;
    kill(pid, SIGINT);
    Ended e = wait_for(pid);
    // Everything the tool wrote is in the terminal now, but the terminal
    // hands it to the reader in its own time, later on a loaded machine:
    // read until the line is cleared, or nothing more comes for 10 s.
    auto cleared = [&] { return shown.size() >= 4 && shown.compare(shown.size() - 4, 4, "\r\033[K") == 0; };
    while (!cleared() && read_some(10000)) {
    }
    while (read_some(100)) {
    }
    close(terminal);
    close(master);
    EXPECT_EQ(e.signal, SIGINT);
    EXPECT_NE(shown.find("recorded "), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K") << shown;
    EXPECT_EQ(names(), std::vector<std::string>{"tst.log"});
}

}  // namespace
