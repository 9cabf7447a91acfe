// What a program says about a command line it cannot take, in its own
// words and on one line: an unknown option with the nearest real one, an
// option given twice, a flag given a value, an option without its value, an
// argument no option takes. The command line is read first by these rules;
// whatever they let through is left to the option library, whose own
// message (escaped) is the last resort.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

// "" when the command line is well formed as far as these rules go.
std::string command_line_problem(const CLI::App& app, int argc, char** argv);

// The message for a parse error the library raised anyway.
std::string parse_error_words(const CLI::ParseError& e);

// Reads the command line into the app by these rules and then the
// library's: -1 to go on; 0 once --help or --version has been shown; 2 once
// the problem has been said in one line on standard error,
// "PROGRAM: PROBLEM; see PROGRAM --help", PROGRAM being the app's name.
int read_command_line(CLI::App& app, int argc, char** argv);
