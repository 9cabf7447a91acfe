/*
 * Checks the settings of a run against one table and words the refusals. For an address,
 * read_page_query splits the query with decode_query, ties each name to a row through
 * find_parameter, asks nearest_name for a suggestion when a name is unknown, and then has
 * read_value check each value by its row's kind. The whole-number and rate readers take a
 * ready-made label, so the same check serves an option and an address. Failure travels back as
 * false with the reason in *error.
 */
#include "hosts/common/parameters.h"

#include <algorithm>
#include <cstdio>

#include "hosts/common/key_script.h"
#include "hosts/common/session_link.h"
#include "machine/model.h"

// Row order matters: read_page_query checks values in it, and page_names lists the names in it. An
// empty option marks a row that has no command-line spelling.
const Parameter parameters[] = {
    {"keys", "--keys", ParameterKind::keys, 0, 0},
    {"frames", "--frames", ParameterKind::whole, 1, UINT64_MAX},
    {"memory", "--memory", ParameterKind::whole, min_loadable_kb, max_conventional_kb},
    {"nofpu", "--no-fpu", ParameterKind::boolean, 0, 1},
    {"rate", "--rate", ParameterKind::rate, 0, max_rate_per_kilosecond},
    // The page's own: a link's keys in their compact form and the frame it
    // opens at (hosts/common/session_link.h; the window's --at too), how the
    // picture fills its space, and whether a replay hashes every frame it
    // shows (to compare it with another build frame by frame).
    {"k", "", ParameterKind::compact_keys, 0, 0},
    {"at", "--at", ParameterKind::whole, 1, UINT64_MAX},
    {"scale", "", ParameterKind::choice, 0, 0, "whole fit"},
    {"framehash", "", ParameterKind::boolean, 0, 1},
};
// Counted here because the header declares the array without a bound, so sizeof cannot be applied
// to it elsewhere.
const size_t parameter_count = sizeof parameters / sizeof parameters[0];

const Parameter* find_parameter(std::string_view name) {
    // Rows with an empty option are compared by page name alone; otherwise an empty name would
    // match the first of them.
    for (const Parameter& p : parameters)
        if (name == p.page || (*p.option != 0 && name == p.option)) return &p;
    return nullptr;
}

std::string escape_for_message(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // char may be signed. Without this cast a byte such as 0xE9 could compare as negative and
        // print as FFFFFFE9 instead of E9.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (u < 0x20 || u >= 0x7F) {
                    // Room for a backslash, x, two hex digits and the terminating zero.
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02X", u);
                    out += hex;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string option_label(const Parameter& p, std::string_view value) {
    return std::string(p.option) + " " + escape_for_message(value);
}

std::string page_label(const Parameter& p, std::string_view value) {
    return std::string(p.page) + "=" + escape_for_message(value);
}

namespace {

// Returns false in every case, so that a caller can set the message and fail in one return
// statement.
bool refuse(const std::string& label, const std::string& reason, std::string* error) {
    *error = label + ": " + reason;
    return false;
}

}  // namespace

bool read_whole_parameter(const Parameter& p, const std::string& label, std::string_view text,
                          uint64_t* value, std::string* error) {
    uint64_t v = 0;
    // The parser enforces the upper bound, the second test the lower. *value is written only when
    // both hold.
    if (parse_whole_number(std::string(text), p.max, &v) && v >= p.min) {
        *value = v;
        return true;
    }
    return refuse(label, "expected a whole number from " + std::to_string(p.min) + " to " +
                             std::to_string(p.max),
                  error);
}

bool parse_rate(std::string_view text, uint64_t max_per_kilosecond, uint64_t* per_kilosecond) {
    // With no point, find gives npos and substr takes the whole text, so "70" goes through the
    // same path as "70.086".
    const size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    uint64_t hz = 0, thousandths = 0;
    // Bounding the whole part by the limit in full hertz keeps hz * 1000 within
    // max_per_kilosecond.
    if (!parse_whole_number(std::string(whole), max_per_kilosecond / 1000, &hz)) return false;
    if (point != std::string_view::npos) {
        if (fraction.empty() || fraction.size() > 3) return false;
        std::string padded(fraction);
        // Zeros on the right turn the decimals into thousandths: "70.5" pads "5" to "500" and
        // gives 70500, while "70.086" gives 70086.
        padded.resize(3, '0');
        if (!parse_whole_number(padded, 999, &thousandths)) return false;
    }
    const uint64_t v = hz * 1000 + thousandths;
    // The fraction can still pass the limit: with a maximum of 1000000, "1000.5" gets through the
    // whole-part check but makes 1000500.
    if (v > max_per_kilosecond) return false;
    *per_kilosecond = v;
    return true;
}

bool read_rate_parameter(const Parameter& p, const std::string& label, std::string_view text,
                         uint64_t* per_kilosecond, std::string* error) {
    if (parse_rate(text, p.max, per_kilosecond)) return true;
    return refuse(label,
                  "expected a rate in frames per second from 0 (as fast as it can) to " +
                      std::to_string(p.max / 1000) + ", with at most three decimals",
                  error);
}

std::string nearest_name(std::string_view wrong, const std::vector<std::string>& names) {
    // A name cut short is the one it starts, when only one starts so.
    const std::string_view letters = wrong.substr(std::min(wrong.find_first_not_of('-'), wrong.size()));
    // Fewer than three letters, leading dashes not counted, say too little to complete a name.
    // "mem" completes to "memory", but "fra" starts both "frames" and "framehash" and goes on to
    // the edit count.
    if (letters.size() >= 3) {
        const std::string* only = nullptr;
        int starts = 0;
        for (const std::string& name : names)
            if (name.size() > wrong.size() && name.compare(0, wrong.size(), wrong) == 0) {
                only = &name;
                ++starts;
            }
        if (starts == 1) return *only;
    }
    // Else the fewest edits (a letter added, dropped, changed, or two
    // neighbours swapped), if at most a third of the letters.
    std::string best;
    size_t best_distance = SIZE_MAX;
    for (const std::string& name : names) {
        const size_t n = wrong.size(), m = name.size();
        // d[i][j] is the fewest edits that turn the first i characters of wrong into the first j
        // of name. The first column is all drops and the first row all additions.
        std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
        for (size_t i = 0; i <= n; ++i) d[i][0] = i;
        for (size_t j = 0; j <= m; ++j) d[0][j] = j;
        for (size_t i = 1; i <= n; ++i)
            for (size_t j = 1; j <= m; ++j) {
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                    d[i - 1][j - 1] + (wrong[i - 1] == name[j - 1] ? 0 : 1)});
                // Two swapped neighbours cost one edit instead of two changes, so "frmaes" is at
                // distance 1 from "frames".
                if (i > 1 && j > 1 && wrong[i - 1] == name[j - 2] && wrong[i - 2] == name[j - 1])
                    d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        // The strict comparison keeps the earlier candidate when two are equally near.
        if (d[n][m] < best_distance) {
            best_distance = d[n][m];
            best = name;
        }
    }
    // Leading dashes are taken off both lengths, so that they do not loosen the limit. For
    // "--fremes" against "--frames" the longer is 6, which allows two edits.
    const size_t longer = std::max(letters.size(), best.size() - (wrong.size() - letters.size()));
    return best_distance * 3 <= longer ? best : "";
}

namespace {

std::string page_names() {
    std::string names;
    for (const Parameter& p : parameters) names += std::string(names.empty() ? "" : ", ") + p.page;
    return names;
}

bool read_value(const Parameter& p, PageParameter* given, std::string* error) {
    const std::string label = page_label(p, given->value);
    // Tested ahead of the switch, so that it covers every kind.
    if (given->value.find('\0') != std::string::npos)
        return refuse(label, "a NUL byte (%00) is not allowed", error);
    switch (p.kind) {
        case ParameterKind::whole:
            return read_whole_parameter(p, label, given->value, &given->number, error);
        case ParameterKind::rate:
            return read_rate_parameter(p, label, given->value, &given->number, error);
        case ParameterKind::boolean:
            if (given->value == "0" || given->value == "1") {
                given->number = given->value == "1";
                return true;
            }
            return refuse(label, "expected 0 or 1", error);
        case ParameterKind::choice: {
            // Walks the blank-separated words, gathering them for the message as it goes: "whole
            // fit" is listed as "whole or fit", and three words would read "a, b or c".
            const std::string words = p.choices;
            std::string listed;
            size_t from = 0;
            for (;;) {
                const size_t blank = words.find(' ', from);
                const std::string word = words.substr(from, blank - from);
                if (given->value == word) {
                    // A choice has no number of its own; the caller tells the words apart by
                    // value.
                    given->number = 0;
                    return true;
                }
                listed += (listed.empty() ? "" : blank == std::string::npos ? " or " : ", ") + word;
                if (blank == std::string::npos) break;
                from = blank + 1;
            }
            return refuse(label, "expected " + listed, error);
        }
        case ParameterKind::compact_keys: {
            // The keys are decoded only to check them and then dropped; the caller gets the text
            // in value. The decoder puts its own "k=" in front of a reason, so label is not used
            // here.
            std::vector<ScheduledKey> keys;
            return decode_compact_keys(given->value, &keys, error);
        }
        case ParameterKind::keys: {
            std::vector<ScheduledKey> keys;
            return parse_key_script(given->value, &keys, error);
        }
    }
    // Every kind above returns from its case; this line only serves a value outside the
    // enumeration.
    return false;
}

}  // namespace

bool read_page_query(std::string_view query, std::vector<PageParameter>* out,
                     std::string* error) {
    // Values are appended as they pass, so after a failure *out may hold the parameters checked
    // before the bad one.
    out->clear();
    std::vector<PageParameter> given;
    // Decoded as a browser decodes a form, by the links' codec.
    for (const auto& [name, value] : decode_query(std::string(query))) {
        const Parameter* p = find_parameter(name);
        // find_parameter also knows the command-line spelling, which an address may not use:
        // "--frames=10" is refused here, and the suggestion is "frames", two edits away with six
        // letters.
        if (p == nullptr || name != p->page) {
            std::vector<std::string> names;
            for (const Parameter& q : parameters) names.push_back(q.page);
            const std::string near = nearest_name(name, names);
            *error = "unknown parameter " + escape_for_message(name) +
                     (near.empty() ? " (the parameters are " + page_names() + ")"
                                   : " (did you mean " + near + "?)");
            return false;
        }
        // Unknown and repeated names are reported while gathering, before any value is checked.
        for (const PageParameter& g : given)
            if (g.parameter == p) {
                *error = std::string(p->page) + " is given twice (" + page_label(*p, g.value) +
                         ", " + page_label(*p, value) + ")";
                return false;
            }
        given.push_back({p, value, 0});
    }
    // Checked in the table's order, so that the first message is the same
    // whatever order the address gives them in.
    for (const Parameter& p : parameters)
        for (PageParameter& g : given)
            if (g.parameter == &p) {
                // read_value fills in g.number, so it has to run before g is copied to the result.
                if (!read_value(p, &g, error)) return false;
                out->push_back(g);
            }
    return true;
}
