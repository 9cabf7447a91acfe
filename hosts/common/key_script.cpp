/*
 * Reads key scripts into sorted lists of keys and writes such lists back as scripts. An option
 * value goes through read_key_script_option, which loads an '@' file and has
 * normalise_key_script_file flatten it to one line; parse_key_script then takes the script item by
 * item, using parse_whole_number for frames and codes. format_key_script is the reverse, and its
 * choice of spelling has to match the order in which parse_key tries its readings.
 */
#include "hosts/common/key_script.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hosts/common/key_names.h"
#include "hosts/common/parameters.h"

bool parse_whole_number(const std::string& text, uint64_t max, uint64_t* value) {
    // UINT64_MAX has 20 digits, so no longer text is needed; leading zeros count towards the 20.
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so v cannot wrap. With max 255 and v 25, digit 5 gives (255 -
        // 5) / 10 = 25 and passes, while digit 6 gives 24 and is refused. The first test keeps max
        // - digit from wrapping when max is below 9.
        if (digit > max || v > (max - digit) / 10) return false;  // v * 10 + digit > max
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

namespace {

bool parse_decimal(const std::string& text, uint64_t limit, uint64_t* value) {
    return parse_whole_number(text, limit, value);
}

// The order of the readings matters: names first, then one printable character, then a code. So
// "5" is the character '5' (code 53) and "05" is code 5.
bool parse_key(const std::string& text, uint8_t* ch) {
    for (const KeyName& k : key_names)
        if (text == k.name) {
            *ch = k.code;
            return true;
        }
    // The range starts at 33, so a blank is not taken as a key; it is written "space" or "32".
    if (text.size() == 1 && text[0] >= 33 && text[0] <= 126) {
        *ch = static_cast<uint8_t>(text[0]);
        return true;
    }
    uint64_t code;
    if (text.size() >= 2 && parse_decimal(text, 255, &code)) {
        *ch = static_cast<uint8_t>(code);
        return true;
    }
    return false;
}

}  // namespace

uint16_t bios_key_for_char(uint8_t ch) { return bios_word_for_code(ch); }

std::string format_key_script(const std::vector<ScheduledKey>& keys) {
    std::string out;
    for (const ScheduledKey& k : keys) {
        // The scan code is dropped, since parsing works it out again from the character code.
        const uint8_t ch = static_cast<uint8_t>(k.key & 0xFF);
        if (!out.empty()) out += ',';
        out += std::to_string(k.frame);
        out += ':';
        const char* name = nullptr;
        for (const KeyName& n : key_names)
            if (n.code == ch) name = n.name;
        // Codes below 10 get a leading zero: code 7 is written "07", because "7" would be read
        // back as the character '7'.
        if (name)
            out += name;
        else if (ch >= 33 && ch <= 126 && ch != ',' && ch != '#')
            out += static_cast<char>(ch);
        else
            out += (ch < 10 ? "0" : "") + std::to_string(ch);
    }
    return out;
}

// On failure *keys holds the items read before the bad one, not yet sorted.
bool parse_key_script(const std::string& script, std::vector<ScheduledKey>* keys,
                      std::string* error) {
    keys->clear();
    // Without this, an empty script would reach the empty-item test and be reported as ending with
    // a comma.
    if (script.empty()) return true;
    size_t start = 0;
    for (;;) {
        size_t comma = script.find(',', start);
        std::string item = script.substr(start, comma == std::string::npos ? std::string::npos
                                                                            : comma - start);
        size_t colon = item.find(':');
        uint64_t frame = 0;
        uint8_t ch = 0;
        if (item.empty()) {
            *error = comma == std::string::npos ? "key script ends with a comma"
                                                : "key script has an empty item";
            return false;
        }
        const std::string frame_text = item.substr(0, colon);
        if (colon == std::string::npos || !parse_decimal(frame_text, max_script_frame, &frame)) {
            // Tells a frame that is all digits but too large from one that is no number, so that
            // the message can name the limit.
            const bool digits = colon != std::string::npos && !frame_text.empty() &&
                                frame_text.find_first_not_of("0123456789") == std::string::npos;
            *error = "key script item \"" + escape_for_message(item) +
                     (digits ? "\": FRAME is at most " + std::to_string(max_script_frame)
                             : "\": expected FRAME:KEY with a decimal FRAME");
            return false;
        }
        if (frame == 0) {
            *error = "key script item \"" + escape_for_message(item) + "\": frames count from 1";
            return false;
        }
        // Only the first colon divides the item, so "5::" is the colon key at frame 5.
        if (!parse_key(item.substr(colon + 1), &ch)) {
            *error = "key script item \"" + escape_for_message(item) +
                     "\": KEY must be esc, space, plus, minus, enter, one printable character "
                     "or a decimal code 00..255";
            return false;
        }
        keys->push_back(ScheduledKey{frame, bios_key_for_char(ch)});
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // The sort has to be stable: keys given for the same frame stay in the order they were
    // written.
    std::stable_sort(keys->begin(), keys->end(),
                     [](const ScheduledKey& a, const ScheduledKey& b) { return a.frame < b.frame; });
    return true;
}

std::string normalise_key_script_file(const std::string& text) {
    // The carriage return counts as a blank, so files with CRLF line ends read the same.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    std::string script;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Cut before the items are split, so commas in a comment do not count: "1:a, 2:b # x, y"
        // becomes "1:a,2:b". The '#' key itself has to be written as 35.
        line = line.substr(0, line.find('#'));
        start = end + 1;
        // Blanks go only where they touch a comma or the line's ends, so a
        // blank inside an item still makes that item malformed.
        std::string items;
        size_t from = 0;
        for (;;) {
            size_t comma = line.find(',', from);
            std::string item = line.substr(from, comma == std::string::npos ? std::string::npos
                                                                             : comma - from);
            size_t b = 0, e = item.size();
            while (b < e && blank(item[b])) ++b;
            while (e > b && blank(item[e - 1])) --e;
            items += item.substr(b, e - b);
            if (comma == std::string::npos) break;
            items += ',';
            from = comma + 1;
        }
        // Blank and comment-only lines add nothing; joined with a comma they would make an empty
        // item.
        if (items.empty()) continue;
        // The line break itself stands for a comma. A line that also ends in one gives "1:a,,2:b",
        // which parse_key_script refuses for its empty item.
        if (!script.empty()) script += ',';
        script += items;
    }
    return script;
}

bool read_key_script_option(const std::string& value, std::string* script, std::string* error) {
    // A script given directly is passed on as it is, so blanks around its items are not removed
    // and make them malformed.
    if (value.empty() || value[0] != '@') {
        *script = value;
        return true;
    }
    const std::string path = value.substr(1);
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        *error =
            "cannot read key script " + escape_for_message(path) + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        // Checked before the append, so text never grows past the limit.
        if (text.size() + n > max_key_script_file_bytes) {
            std::fclose(in);
            *error = "key script " + escape_for_message(path) + " is larger than " +
                     std::to_string(max_key_script_file_bytes >> 20) + " MB";
            return false;
        }
        text.append(buffer, n);
    }
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart. errno
    // is saved because fclose may change it.
    const bool failed = std::ferror(in) != 0;
    const int err = errno;
    std::fclose(in);
    if (failed) {
        *error = "cannot read key script " + escape_for_message(path) + ": " + std::strerror(err);
        return false;
    }
    *script = normalise_key_script_file(text);
    return true;
}
