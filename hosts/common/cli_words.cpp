/*
 * Checks a command line in two passes and turns the outcome into an exit status. read_command_line
 * first has command_line_problem walk argv, using the app only to look options up; the app parses
 * just when that finds nothing. A problem from either pass ends up in the same one-line message.
 */
#include "hosts/common/cli_words.h"

#include <cstdio>
#include <vector>

#include "hosts/common/parameters.h"

namespace {

// An option whose value may be left out has a maximum above 0, so it counts here as one that takes
// a value.
bool is_flag(const CLI::Option* o) { return o->get_expected_max() == 0; }

// The names carry their dashes because they are compared with the argument as typed; short names
// are not offered as suggestions.
std::vector<std::string> long_names(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* o : app.get_options())
        for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
    return names;
}

}  // namespace

std::string command_line_problem(const CLI::App& app, int argc, char** argv) {
    std::vector<const CLI::Option*> seen;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An empty argument and a lone "-" are refused here as well.
        if (arg.size() < 2 || arg[0] != '-' || arg == "--")
            return "unexpected argument " + escape_for_message(arg) +
                   (arg == "--" ? "" : ": every value follows its option");
        // "--x=5" is looked up as "--x"; without '=' eq is npos and substr takes the whole
        // argument.
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const bool has_value = eq != std::string::npos;
        // Short options ("-h") are taken one at a time.
        const CLI::Option* o = app.get_option_no_throw(name);
        if (o == nullptr) {
            const std::string near = nearest_name(name, long_names(app));
            return "unknown option " + escape_for_message(name) +
                   (near.empty() ? "" : " (did you mean " + near + "?)");
        }
        // Options are compared by address, so the short and the long name of one option count as
        // the same one given twice.
        for (const CLI::Option* s : seen)
            if (s == o) return o->get_name() + " is given twice";
        seen.push_back(o);
        if (is_flag(o)) {
            if (has_value) return o->get_name() + " takes no value (" + escape_for_message(arg) + ")";
            continue;
        }
        if (has_value) continue;
        if (i + 1 == argc) return o->get_name() + " needs a value";
        const std::string next = argv[i + 1];
        // The next argument is refused as a value only when it names an option of this app, with
        // any "=..." cut off first. Others, such as "-5", are taken as the value.
        if (next.size() > 2 && next.compare(0, 2, "--") == 0 &&
            app.get_option_no_throw(next.substr(0, next.find('='))) != nullptr)
            return o->get_name() + " needs a value (" + next + " is an option)";
        // Steps over the value, which would otherwise be examined as an option itself.
        ++i;
    }
    return "";
}

std::string parse_error_words(const CLI::ParseError& e) {
    std::string text = e.what();
    return escape_for_message(text);
}

int read_command_line(CLI::App& app, int argc, char** argv) {
    // Since this pass comes first, --help beside an unknown option gives the error and status 2,
    // not the help.
    std::string problem = command_line_problem(app, argc, argv);
    if (problem.empty()) {
        try {
            app.parse(argc, argv);
            return -1;
        } catch (const CLI::ParseError& e) {
            if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
            problem = parse_error_words(e);
        }
    }
    const std::string& name = app.get_name();
    std::fprintf(stderr, "%s: %s; see %s --help\n", name.c_str(), problem.c_str(), name.c_str());
    return 2;
}
