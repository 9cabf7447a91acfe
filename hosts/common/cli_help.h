// One layout of --help for every program: a description, a usage line, the
// options with their meanings in a column, then the footer, every line at
// most 80 columns, wrapped at spaces.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

constexpr int help_width = 80;
// Where an option's meaning starts.
constexpr int help_meaning_column = 24;

// Wraps one line at spaces to `width` columns. Continuation lines are
// indented under the text after the line's first gap of two or more spaces
// (a term and its meaning, as in a list of keys) when the line starts with
// spaces, else as the line itself is. A word longer than the room is left
// whole, on a line of its own.
std::string wrap_line(const std::string& line, int width = help_width);
// Every line of `text` wrapped; each ends with a newline.
std::string wrap_text(const std::string& text, int width = help_width);

class WrappedHelp : public CLI::FormatterBase {
   public:
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override;
};

// Gives the app this layout and a -h, --help flag said in the same voice as
// the rest ("show this help and exit").
void use_wrapped_help(CLI::App& app);
