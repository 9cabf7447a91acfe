// The capture tool run from a shell as a careful user runs it: closed
// standard descriptors, inputs past their limits, memory that runs out,
// pipes named by path, one file named twice, options that would do nothing.
// Each case is a shell command line with $C for the tool, run in a scratch
// directory of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "address_sanitizer.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

struct Shell {
    int code = -1;
    std::string out, err;
};

class Holes : public ::testing::Test {
   protected:
    fs::path dir;

    void SetUp() override {
        char name[] = "/tmp/ribbonmelt-holes-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string at(const std::string& name) const { return (dir / name).string(); }

    // Runs a bash command line in the scratch directory, standard input
    // from /dev/null, output and errors kept beside it.
    Shell sh(const std::string& command) {
        const std::string out = dir.string() + ".out", err = dir.string() + ".err";
        const std::string line = "cd '" + dir.string() + "' || exit 120\nC='" + CAPTURE_TOOL +
                                 "'\n" + command;
        const std::string full = "bash -c '" + quote(line) + "' < /dev/null > " + out + " 2> " + err;
        const int status = std::system(full.c_str());
        Shell s;
        s.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        s.out = read_file(out);
        s.err = read_file(err);
        fs::remove(out);
        fs::remove(err);
        return s;
    }

    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename());
        std::sort(n.begin(), n.end());
        return n;
    }

    void clear() {
        for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
    }

    static std::string quote(const std::string& s) {
        std::string q;
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q;
    }
};

int lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

const std::string png_signature = "\x89PNG\r\n\x1a\n";

// ---------------------------------------------------------------------------

TEST_F(Holes, ClosedStandardDescriptorsNeverCarryAnOutput) {
    const struct {
        const char* command;
        const char* file;
        size_t size;         // 0: a PNG
    } cases[] = {
        // The program's own message ("Numeric co-processor required", "ERROR")
        // would have gone to the first output opened.
        {"$C --no-fpu --dump-dac x.bin >&-", "x.bin", 768},
        {"$C --memory 150 --frames 3 --png p.png >&-", "p.png", 0},
        {"$C --memory 150 --frames 3 --dump-video v.bin >&- 2>&- <&-", "v.bin", 65536},
        {"$C --frames 3 --png p.png --dump-dac d.bin 2>&- <&-", "p.png", 0},
    };
    for (const auto& c : cases) {
        clear();
        Shell s = sh(c.command);
        const std::string bytes = read_file(at(c.file));
        if (c.size == 0)
            EXPECT_EQ(bytes.substr(0, 8), png_signature) << c.command;
        else
            EXPECT_EQ(bytes.size(), c.size) << c.command;
        EXPECT_EQ(bytes.find("ERROR"), std::string::npos) << c.command;
        EXPECT_EQ(bytes.find("co-processor"), std::string::npos) << c.command;
    }
}

TEST_F(Holes, AKeyScriptFileHasALimitSaidInTheHelp) {
    // One byte past the limit is refused unread; /dev/zero never ends.
    for (const char* command : {"head -c 67108865 /dev/zero | tr '\\0' ' ' > big && $C --keys @big",
                                "timeout 60 $C --keys @/dev/zero"}) {
        Shell s = sh(command);
        EXPECT_EQ(s.code, 2) << command << ": " << s.err;
        EXPECT_EQ(lines(s.err), 1) << s.err;
        EXPECT_NE(s.err.find("is larger than 64 MB"), std::string::npos) << s.err;
    }
    Shell help = sh("$C --help");
    EXPECT_NE(help.out.find("64 MB"), std::string::npos);
    // At the limit it is read (blanks only: an empty script).
    Shell ok = sh("head -c 67108864 /dev/zero | tr '\\0' ' ' > big && $C --keys @big --frames 1");
    EXPECT_EQ(ok.code, 0) << ok.err;
}

TEST_F(Holes, MemoryThatRunsOutIsOneLineAndExitOne) {
    if (address_sanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    // 60 MB of script in a 200 MB address space: the reading of the file
    // fits, its copies do not.
    Shell s = sh("yes 1:a, | head -c 62914560 > big && echo 1:a >> big && "
                 "(ulimit -v 200000; $C --keys @big --png p.png)");
    EXPECT_EQ(s.code, 1) << s.err;
    EXPECT_EQ(s.err, "ribbonmelt-capture: out of memory\n");
    EXPECT_EQ(names(), std::vector<std::string>{"big"});
}

// A disk that fills up is one line in the tool's words, exit 1, and nothing
// is left: under a 4 KB file size limit (SIGXFSZ ignored, so that the write
// fails) the melt's picture, some 50 KB, fails inside the PNG encoder, whose
// library would say so on a line of its own; /dev/full fails on every write.
TEST_F(Holes, AFullDiskIsOneLineAndLeavesNothing) {
    const struct {
        const char* command;
        const char* said;
    } cases[] = {
        {"(ulimit -f 4; trap '' XFSZ; $C --keys 300:esc --frames 2000 --png p.png)",
         "ribbonmelt-capture: cannot write p.png: File too large\n"},
        {"(ulimit -f 4; trap '' XFSZ; $C --keys 300:esc --frames 2000 --from 1999 --png-frames 'f%d.png')",
         "ribbonmelt-capture: cannot write f1999.png: File too large\n"},
        {"$C --keys 300:esc --frames 2000 --png /dev/full",
         "ribbonmelt-capture: cannot write /dev/full: No space left on device\n"},
    };
    for (const auto& c : cases) {
        clear();
        Shell s = sh(c.command);
        EXPECT_EQ(s.code, 1) << c.command;
        EXPECT_EQ(s.err, c.said) << c.command;
        EXPECT_EQ(names(), std::vector<std::string>{"tst.log"}) << c.command;
    }
}

// Every refusal is one line, exit 2, in the tool's own words, before anything
// runs (no tst.log).
TEST_F(Holes, CommandLinesRefusedInOneLineBeforeTheRun) {
    const struct {
        const char* command;
        const char* said;
    } cases[] = {
        {"$C --fram 10", "unknown option --fram (did you mean --frames?)"},
        {"$C --frames 5 --pgn x.png", "unknown option --pgn (did you mean --png?)"},
        {"$C --frames 5 --verbose", "unknown option --verbose; see"},
        {"$C --frames 10 --frames 20", "--frames is given twice"},
        {"$C --keys 10:esc --keys 20:esc", "--keys is given twice"},
        {"$C --frames 5 --no-fpu=2", "--no-fpu takes no value (--no-fpu=2)"},
        {"$C --frames 5 --no-fpu=yes", "--no-fpu takes no value"},
        {"$C --frames 5 --gif g.gif --aspect=off", "--aspect takes no value"},
        {"$C --frames", "--frames needs a value"},
        {"$C --frames --png x.png", "--frames needs a value (--png is an option)"},
        {"$C --frames 5 10", "unexpected argument 10"},
        {"$C --frames $'1\\n2'", "--frames 1\\n2: expected a whole number"},
        {"$C --keys $'10:esc\\x1b[2J'", "key script item \"10:esc\\x1B[2J\""},
        {"printf '10:esc\\0garbage' > k && $C --keys @k", "key script item \"10:esc\\x00garbage\""},
        {"printf '\\xef\\xbb\\xbf10:esc' > k && $C --keys @k", "key script item \"\\xEF\\xBB\\xBF10:esc\""},
        {"$C --keys 1844674407370955162:a", "FRAME is at most 1844674407370955161"},
        // One file named by two outputs.
        {"$C --frames 3 --png same --dump-video same", "--dump-video and --png name the same file"},
        {"$C --frames 3 --png x --gif x", "--gif and --png name the same file"},
        {"ln -s x.gif l && $C --frames 3 --png l --gif x.gif", "--gif and --png name the same file"},
        {"touch a && ln a b && $C --frames 3 --dump-dac a --dump-video b",
         "--dump-video and --dump-dac name the same file"},
        {"$C --frames 3 --png f3.png --png-frames 'f%d.png'",
         "--png f3.png is the file of frame 3 of --png-frames f%d.png"},
        {"$C --frames 9 --from 2 --every 3 --dump-dac f005.png --png-frames 'f%03d.png'",
         "is the file of frame 5"},
        // Options that would do nothing.
        {"$C --frames 3 --scale 2 --png-frames 'f%d.png'", "--scale has no effect on --png-frames"},
        {"$C --frames 3 --aspect --png-frames 'f%d.png'", "--aspect has no effect on --png-frames"},
    };
    for (const auto& c : cases) {
        clear();
        Shell s = sh(c.command);
        EXPECT_EQ(s.code, 2) << c.command << ": " << s.err;
        EXPECT_EQ(lines(s.err), 1) << c.command << ": " << s.err;
        EXPECT_EQ(s.err.rfind("ribbonmelt-capture: ", 0), 0u) << s.err;
        EXPECT_NE(s.err.find(c.said), std::string::npos) << c.command << ": " << s.err;
        for (char ch : s.err.substr(0, s.err.size() - 1))
            EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << c.command << ": " << s.err;
        EXPECT_FALSE(exists(at("tst.log"))) << c.command;
    }
    // What is not one file is taken: /dev/null twice, a name the frames
    // never reach, --scale beside a recording it shapes.
    for (const char* command : {"$C --frames 3 --png /dev/null --dump-dac /dev/null",
                                "$C --frames 3 --png f4.png --png-frames 'f%d.png'",
                                "$C --frames 3 --scale 2 --png-frames 'f%d.png' --webp w.webp"}) {
        Shell s = sh(command);
        EXPECT_EQ(s.code, 0) << command << ": " << s.err;
    }
}

TEST_F(Holes, HelpFitsEightyColumnsAndVersionIsOneLine) {
    Shell help = sh("$C --help");
    EXPECT_EQ(help.code, 0);
    size_t start = 0, longest = 0;
    while (start < help.out.size()) {
        const size_t end = help.out.find('\n', start);
        longest = std::max(longest, (end == std::string::npos ? help.out.size() : end) - start);
        start = end == std::string::npos ? help.out.size() : end + 1;
    }
    EXPECT_LE(longest, 80u) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    Shell version = sh("$C --version");
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("ribbonmelt-capture ", 0), 0u) << version.out;
    EXPECT_EQ(lines(version.out), 1) << version.out;
}

TEST_F(Holes, NoBinaryToATerminal) {
    if (std::system("command -v script > /dev/null") != 0) GTEST_SKIP() << "no script(1)";
    // script(1) gives the tool a terminal for standard output: by its name,
    // and through a link to it.
    for (const char* command : {"script -qec \"$C --frames 3 --gif -\" /dev/null",
                                "ln -s /dev/stdout t.gif && script -qec \"$C --frames 3 --gif t.gif\" /dev/null"}) {
        Shell s = sh(command);
        EXPECT_EQ(s.code, 2) << command << ": " << s.out;
        EXPECT_NE(s.out.find("standard output is a terminal"), std::string::npos) << s.out;
        EXPECT_EQ(s.out.find("GIF89a"), std::string::npos) << command;
    }
}

// ---------------------------------------------------------------------------
// Files that were there

std::vector<std::string> dot_files(const fs::path& dir) {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.') n.push_back(e.path().filename());
    std::sort(n.begin(), n.end());
    return n;
}

TEST_F(Holes, FilesThatWereThereSurviveARunThatFails) {
    const struct {
        const char* how;
        const char* command;
    } cases[] = {
        // A frame name that is a link is refused, not replaced.
        {"link", "ln -s t f00002.png && $C --frames 200 --png-frames 'f%05d.png'"},
        // A full disk part way.
        {"file size", "(ulimit -f 3; $C --frames 200 --png-frames 'f%05d.png')"},
        {"file size, with other outputs",
         "(ulimit -f 40; $C --frames 200 --png-frames 'f%05d.png' --gif g.gif --dump-video v.bin)"},
        // A signal while frames are being written.
        {"SIGTERM", "$C --frames 1000000 --png-frames 'f%05d.png' & p=$!; "
                    "n=0; until [ -e .f00009.png.ribbonmelt-$p ] || [ $n -gt 6000 ]; do sleep 0.01; n=$((n+1)); done; kill $p; wait $p"},
    };
    for (const auto& c : cases) {
        clear();
        sh("echo keep > f00001.png && echo keep > t && echo keep > g.gif");
        Shell s = sh(c.command);
        EXPECT_NE(s.code, 0) << c.how;
        EXPECT_LE(lines(s.err), 1) << c.how << ": " << s.err;
        for (const char* name : {"f00001.png", "t", "g.gif"})
            EXPECT_EQ(read_file(at(name)), "keep\n") << c.how << ": " << name;
        EXPECT_TRUE(dot_files(dir).empty()) << c.how;
        EXPECT_FALSE(exists(at("f00003.png"))) << c.how;
        EXPECT_FALSE(exists(at("v.bin"))) << c.how;
    }
    // When the run succeeds the frames replace what was there, keeping its
    // permission bits.
    clear();
    sh("echo keep > f00001.png && chmod 600 f00001.png");
    Shell ok = sh("$C --frames 3 --png-frames 'f%05d.png'");
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(read_file(at("f00001.png")).substr(0, 8), png_signature);
    EXPECT_EQ(fs::status(at("f00001.png")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names(), (std::vector<std::string>{"f00001.png", "f00002.png", "f00003.png", "tst.log"}));
}

TEST_F(Holes, WhatAKillLeavesTheNextRunRemoves) {
    // SIGKILL cannot be caught: the temporaries stay, named for the process.
    Shell killed = sh("$C --frames 1000000 --png-frames 'f%05d.png' --gif g.gif --dump-dac d.bin & "
                      "p=$!; n=0; until [ -e .f00009.png.ribbonmelt-$p ] || [ $n -gt 6000 ]; do sleep 0.01; n=$((n+1)); done; "
                      "kill -KILL $p; wait $p; echo $p");
    const std::string pid = killed.out.substr(0, killed.out.find('\n'));
    const std::vector<std::string> left = dot_files(dir);
    ASSERT_FALSE(left.empty());
    for (const std::string& name : left)
        EXPECT_NE(name.find(".ribbonmelt-" + pid), std::string::npos) << name;
    EXPECT_NE(std::find(left.begin(), left.end(), ".f00001.png.ribbonmelt-" + pid), left.end());
    // A temporary of a process that still runs is not touched, nor a file
    // that only looks like one.
    sh("sleep 30 & echo $! > live; echo x > .f00002.png.ribbonmelt-$(cat live); "
       "echo x > .f00003.png.ribbonmelt-x; echo x > .notes.ribbonmelt-1");
    Shell next = sh("$C --frames 3 --png-frames 'f%05d.png' --gif g.gif --dump-dac d.bin");
    EXPECT_EQ(next.code, 0) << next.err;
    const std::string live = read_file(at("live")).substr(0, read_file(at("live")).find('\n'));
    EXPECT_EQ(dot_files(dir), (std::vector<std::string>{".f00002.png.ribbonmelt-" + live,
                                                        ".f00003.png.ribbonmelt-x",
                                                        ".notes.ribbonmelt-1"}));
    sh("kill $(cat live)");
}

TEST_F(Holes, PipesAndDescriptorsByName) {
    const struct {
        const char* command;
        const char* file;  // what must hold the reference PNG
    } cases[] = {
        {"$C --frames 3 --png /dev/stdout | cat > out.png", "out.png"},
        {"$C --frames 3 --png /dev/fd/1 > out.png", "out.png"},
        {"$C --frames 3 --png /dev/fd/3 3> out.png", "out.png"},
        {"$C --frames 3 --png /proc/self/fd/1 | cat > out.png", "out.png"},
        {"$C --frames 3 --png >(cat > out.png); wait $!", "out.png"},
        {"ln -s /dev/stdout link.png && $C --frames 3 --png link.png | cat > out.png", "out.png"},
    };
    Shell ref = sh("$C --frames 3 --png ref.png && mv ref.png ../" + dir.filename().string() + ".ref");
    ASSERT_EQ(ref.code, 0) << ref.err;
    const std::string reference = read_file(dir.string() + ".ref");
    fs::remove(dir.string() + ".ref");
    ASSERT_EQ(reference.substr(0, 8), png_signature);
    for (const auto& c : cases) {
        clear();
        Shell s = sh(c.command);
        EXPECT_EQ(s.code, 0) << c.command << ": " << s.err;
        EXPECT_EQ(read_file(at(c.file)), reference) << c.command;
        EXPECT_TRUE(dot_files(dir).empty()) << c.command;
    }
    // >> appends to what was there.
    clear();
    Shell appended = sh("echo keep > a && $C --frames 3 --dump-dac /dev/stdout >> a");
    EXPECT_EQ(appended.code, 0) << appended.err;
    const std::string a = read_file(at("a"));
    EXPECT_EQ(a.size(), 5u + 768u);
    EXPECT_EQ(a.substr(0, 5), "keep\n");
    // Standard output by two names is still one output.
    Shell twice = sh("$C --frames 3 --png - --dump-dac /dev/stdout | cat > out");
    EXPECT_EQ(twice.code, 0);  // the pipeline's status is cat's
    EXPECT_NE(twice.err.find("only one output can go to standard output"), std::string::npos);
}

// Every container ffmpeg writes goes back in its file at the end (the MP4
// index, the Matroska cues and duration): a video sent to a FIFO is made in
// an anonymous file and copied there whole, so the reader gets the very
// bytes a file gets, the MP4 that ffmpeg cannot write into a pipe included.
TEST_F(Holes, VideosThatSeekReachAFifoWhole) {
    for (const char* name : {"v.mp4", "v.webm", "v.mkv"}) {
        clear();
        const std::string run = std::string("$C --frames 30 --every 2 --video ") + name;
        Shell file = sh(run + " && mv " + name + " ref");
        ASSERT_EQ(file.code, 0) << name << ": " << file.err;
        Shell fifo = sh(std::string("mkfifo ") + name + " && { cat " + name + " > got & } && " + run +
                        "; s=$?; wait; exit $s");
        EXPECT_EQ(fifo.code, 0) << name << ": " << fifo.err;
        const std::string got = read_file(at("got")), ref = read_file(at("ref"));
        EXPECT_TRUE(got == ref) << name << ": " << got.size() << " bytes through the FIFO, "
                                << ref.size() << " in a file";
        EXPECT_TRUE(dot_files(dir).empty()) << name << ": a temporary file was left";
    }
}

}  // namespace
