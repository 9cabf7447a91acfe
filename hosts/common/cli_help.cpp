/*
 * Builds the --help page as one string. make_help strings together description, usage line,
 * options and footer; wrap_text cuts free text at its newlines and passes each line to wrap_line,
 * which also lays out the option lines. wrap_line learns from hanging_indent where continuation
 * lines start, so the padding make_help puts after a term decides the column of its wrapped
 * meaning. use_wrapped_help installs all this in an app and is to be called before the app parses.
 */
#include "hosts/common/cli_help.h"

#include <memory>
#include <vector>

namespace {

// The column the continuation lines of `line` start at.
size_t hanging_indent(const std::string& line) {
    // For "  esc  quit" the indent is 2, the gap is found at 5 and the text after it at 7, so
    // continuation lines start at column 7.
    size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos) return 0;
    if (indent == 0) return 0;
    size_t gap = line.find("  ", indent);
    if (gap == std::string::npos) return indent;
    size_t text = line.find_first_not_of(' ', gap);
    return text == std::string::npos ? indent : text;
}

}  // namespace

std::string wrap_line(const std::string& line, int width) {
    const size_t room = static_cast<size_t>(width);
    if (line.size() <= room) return line + "\n";
    const size_t hang = hanging_indent(line);
    std::string out;
    // A line of nothing but blanks gives npos here, so current takes all of it, the loop never
    // runs and the line comes out unchanged.
    std::string current = line.substr(0, line.find_first_not_of(' '));
    // The first line's leading text up to the hanging column is kept as it
    // is (a term and its gap); the rest is words.
    size_t pos = current.size();
    if (hang > current.size() && hang < line.size()) {
        current = line.substr(0, hang);
        pos = hang;
    }
    bool fresh = true;  // nothing but indent on the current line
    while (pos < line.size()) {
        // Runs of blanks between words shrink to one in a line that is wrapped; a line that fits
        // has already been returned as it was.
        size_t start = line.find_first_not_of(' ', pos);
        if (start == std::string::npos) break;
        size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        const std::string word = line.substr(start, end - start);
        pos = end;
        // The 1 is the blank before the word: with 75 columns filled and room for 80, a word of 4
        // still fits and one of 5 moves down.
        const size_t needed = current.size() + (fresh ? 0 : 1) + word.size();
        // Without the test of fresh, a word longer than the room would leave a line of bare indent
        // above it.
        if (!fresh && needed > room) {
            out += current + "\n";
            current = std::string(hang, ' ');
            fresh = true;
        }
        if (!fresh) current += ' ';
        current += word;
        fresh = false;
    }
    out += current + "\n";
    return out;
}

std::string wrap_text(const std::string& text, int width) {
    std::string out;
    size_t start = 0;
    // Empty lines inside the text stay, as wrap_line turns "" into a newline; an empty text gives
    // an empty string.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end == text.size() && start == end) break;  // no empty line after a final newline
        out += wrap_line(text.substr(start, end - start), width);
        start = end + 1;
    }
    return out;
}

std::string WrappedHelp::make_help(const CLI::App* app, std::string name,
                                   CLI::AppFormatMode) const {
    std::string out;
    if (!app->get_description().empty()) out += wrap_text(app->get_description()) + "\n";
    if (name.empty()) name = app->get_name();
    out += "usage: " + name + " [OPTION]...\n\n";
    out += "options:\n";
    for (const CLI::Option* option : app->get_options()) {
        if (option->get_group().empty()) continue;  // hidden
        std::string term = "  ";
        std::vector<std::string> names;
        for (const std::string& s : option->get_snames()) names.push_back("-" + s);
        for (const std::string& l : option->get_lnames()) names.push_back("--" + l);
        for (size_t i = 0; i < names.size(); ++i) term += (i ? ", " : "") + names[i];
        if (option->get_type_size() != 0 && !option->get_type_name().empty())
            term += " " + option->get_type_name();
        const std::string meaning = option->get_description();
        const size_t column = help_meaning_column;
        // A term of up to 22 columns shares its line with the meaning. That leaves at least the
        // two blanks hanging_indent needs to see a gap.
        if (term.size() + 2 > column) {
            out += term + "\n";
            // Emptied, the term is padded to 24 blanks below, so the meaning starts on the next
            // line in the usual column.
            term.clear();
        }
        term.resize(column, ' ');
        out += wrap_line(term + meaning);
    }
    if (!app->get_footer().empty()) out += "\n" + wrap_text(app->get_footer());
    return out;
}

void use_wrapped_help(CLI::App& app) {
    app.formatter(std::make_shared<WrappedHelp>());
    app.set_help_flag("-h,--help", "show this help and exit");
}
