// The help layout both programs share: wrapped at spaces to 80 columns,
// continuation lines under the meaning of a term.
#include <gtest/gtest.h>

#include <sstream>

#include "hosts/common/cli_help.h"
#include "hosts/common/version.h"

namespace {

// Splits at newlines and drops them, so a line's size is its printed width. Blank lines inside the
// text are kept as empty strings; a final newline adds no extra line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(CliHelp, WrapsLinesAtSpacesWithTheirIndent) {
    const struct {
        const char* line;
        int width;
        const char* wrapped;
    } cases[] = {
        {"short enough", 20, "short enough\n"},
        {"one two three four five", 10, "one two\nthree four\nfive\n"},
        // A term and its meaning: continuation under the meaning.
        {"  Esc   melt the picture now", 16, "  Esc   melt the\n        picture\n        now\n"},
        // Indented prose keeps its indent.
        {"   a b c d e f", 8, "   a b c\n   d e f\n"},
        // A word longer than the room stays whole.
        {"a verylongword b", 6, "a\nverylongword\nb\n"},
        {"", 10, "\n"},
    };
    // The width is inclusive: "three four" fills all 10 columns and stays together, while "one two
    // three" would need 13 and breaks after "two".
    for (const auto& c : cases) EXPECT_EQ(wrap_line(c.line, c.width), c.wrapped) << c.line;
    EXPECT_EQ(wrap_text("one two three\n\nfour\n", 8), "one two\nthree\n\nfour\n");
}

TEST(CliHelp, OptionsInOneColumnWithinEightyColumns) {
    CLI::App app{"A description long enough to need wrapping when it is shown in the help of a "
                 "program, and then some more words after that.",
                 "tool"};
    use_wrapped_help(app);
    // The options can share this one variable because nothing is parsed here; only the help text
    // is produced.
    std::string value;
    bool flag = false;
    app.add_flag("--flag", flag, "a flag");
    app.add_option("--a-very-long-option-name", value, "goes on the next line")->type_name("VALUE");
    app.add_option("--level", value,
                   "a meaning long enough to go on to a second line under the first, and a third "
                   "line too, as long help texts do when they say what an option means in full")
        ->type_name("N");
    // An empty group name is how CLI11 hides an option from the help.
    app.add_option("--secret", value, "not shown")->group("");
    const std::string help = app.help();
    const std::vector<std::string> lines = lines_of(help);
    for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_NE(help.find("usage: tool [OPTION]..."), std::string::npos) << help;
    EXPECT_NE(help.find("  -h, --help            show this help and exit\n"), std::string::npos)
        << help;
    // The term takes 33 columns, past the 24 where meanings begin, so its meaning moves to the
    // next line behind 24 spaces.
    EXPECT_NE(help.find("  --a-very-long-option-name VALUE\n                        goes on"),
              std::string::npos)
        << help;
    EXPECT_EQ(help.find("--secret"), std::string::npos) << help;
    // Every line of --level's meaning starts in the meaning column.
    size_t at = help.find("  --level N");
    // Stops the test here, since substr throws when given npos.
    ASSERT_NE(at, std::string::npos);
    std::vector<std::string> level = lines_of(help.substr(at));
    // The text runs on to the end of the help, so this only guards the three indexes read below.
    ASSERT_GE(level.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // The first line is searched from 11, just past the 11 characters of "  --level N", to
        // find its meaning and not the term; continuation lines are searched from their start.
        EXPECT_EQ(level[i].find_first_not_of(' ', i ? 0 : 11), size_t{help_meaning_column})
            << level[i];
    }
}

TEST(Version, NamesTheReleaseCommitAndDate) {
    const std::string line = version_line("tool");
    EXPECT_EQ(line, std::string("tool ") + program_release() + " (commit " + build_commit() + ", " +
                        build_date() + ")");
    const std::string date = build_date();
    if (date != "unknown") {
        // The length must hold before positions 4 and 7 are read as the dashes of a year-month-day
        // date.
        ASSERT_EQ(date.size(), 10u) << date;
        EXPECT_EQ(date[4], '-');
        EXPECT_EQ(date[7], '-');
    }
    EXPECT_FALSE(std::string(build_commit()).empty());
}

}  // namespace
