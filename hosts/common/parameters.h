// The parameters a run takes and the one way each is read, wherever it is
// given: as an option of the capture tool or the window ("--frames 10") or in
// the page's address ("?frames=10"). One table holds every limit; the reasons
// in the messages are the same in every host, only the way the parameter was
// written ("--frames 0", "frames=0") differs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class ParameterKind {
    whole,    // a whole number from min to max
    rate,     // frames per second, up to three decimals, kept in thousandths
    boolean,  // in an address 0 or 1; as an option a flag without a value
    keys,     // a key script
    compact_keys,  // the same keys in a link's compact form (session_link.h)
    choice,   // one of the words in `choices`
};

struct Parameter {
    const char* page;    // its name in an address: "frames"
    const char* option;  // on a command line: "--frames"; "" for the page's own
    ParameterKind kind;
    uint64_t min, max;   // whole: the range; rate: in thousandths of a frame per second
    const char* choices = nullptr;  // choice: the words, blank-separated
};

// Rates count frames per 1000 s: 70086 is the VGA's 70.086 Hz.
constexpr uint64_t max_rate_per_kilosecond = 1'000'000;  // 1000 Hz

extern const Parameter parameters[];
extern const size_t parameter_count;

// By either name; null when there is no such parameter.
const Parameter* find_parameter(std::string_view name);

// Text quoted in a message, with control characters, bytes past ASCII and
// the backslash written as C escapes (\n, \t, \x00, \\), so that a message is
// one line of printable text whatever the input.
std::string escape_for_message(std::string_view text);

// How a value appears in a message: "--frames 0" as an option, "frames=0"
// in an address (value escaped).
std::string option_label(const Parameter& p, std::string_view value);
std::string page_label(const Parameter& p, std::string_view value);

// Reads a whole-number or a rate parameter. On failure *error is
// "LABEL: REASON" and the result is false. A NUL anywhere is refused.
bool read_whole_parameter(const Parameter& p, const std::string& label, std::string_view text,
                          uint64_t* value, std::string* error);
bool read_rate_parameter(const Parameter& p, const std::string& label, std::string_view text,
                         uint64_t* per_kilosecond, std::string* error);

// A rate as a user writes it: 0, or digits with at most three after a
// decimal point, at most max_rate_per_kilosecond / 1000. Leading zeros are
// allowed, as in every whole number.
bool parse_rate(std::string_view text, uint64_t max_per_kilosecond, uint64_t* per_kilosecond);

// The nearest name to a misspelt one among the candidates, or "" when none
// is close (at most a third of the letters differ).
std::string nearest_name(std::string_view wrong, const std::vector<std::string>& names);

// An address's query ("?keys=10:esc&frames=50", the '?' optional), decoded
// as a form is (+ a space, %XX a byte). Every name must be a parameter of
// the table, given at most once; every value is checked by its kind. On
// success the parameters given, in the table's order, with their values.
struct PageParameter {
    const Parameter* parameter;
    std::string value;  // decoded; whole numbers and rates as given
    uint64_t number;    // whole: the value; rate: thousandths; boolean: 0 or 1
};
bool read_page_query(std::string_view query, std::vector<PageParameter>* out, std::string* error);
