/*
 * Converts a session's keys and frame to the query of a link and back. Writing packs the keys into
 * bytes and the bytes into base64url text; reading undoes both steps and refuses text that the
 * writer would not have produced. read_session_link cuts the query out of an address, lets
 * decode_query split and unescape it, and passes each key value to the parser for its form.
 * Parameters it does not know are handed to the caller in others.
 */
#include "hosts/common/session_link.h"

#include "hosts/common/parameters.h"

namespace {

constexpr char base64url[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Gives -1 for anything outside the alphabet, the padding sign '=' included.
int base64url_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Makes a single pass, so a decoded byte is not looked at again: "%2B" becomes '+' and stays one,
// and does not turn into a space. "%2G" is copied unchanged.
std::string percent_decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// A value as it may be quoted in a message: escaped, long ones cut short.
std::string quoted(const std::string& text) {
    // Counted after escaping, so the cut bounds what the reader sees and may fall inside an
    // escape.
    constexpr size_t most = 40;
    const std::string shown = escape_for_message(text);
    return shown.size() <= most ? shown : shown.substr(0, most) + "...";
}

}  // namespace

std::string encode_compact_keys(const std::vector<ScheduledKey>& keys) {
    std::string bytes;
    uint64_t previous = 0;
    for (const ScheduledKey& k : keys) {
        // The keys must be sorted by frame: the subtraction is unsigned and would wrap round for a
        // key earlier than the one before.
        uint64_t distance = k.frame - previous;
        previous = k.frame;
        // Seven bits a byte, lowest first, with the high bit set while more follow: 300 is written
        // AC 02. The test comes last so that a distance of 0 still takes one byte.
        do {
            const uint8_t low = static_cast<uint8_t>(distance & 0x7F);
            distance >>= 7;
            bytes += static_cast<char>(distance != 0 ? low | 0x80 : low);
        } while (distance != 0);
        bytes += static_cast<char>(k.key & 0xFF);
    }
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (unsigned char b : bytes) {
        // At most four bits are left over from the byte before, so the mask drops only bits
        // already written.
        bits = (bits << 8 | b) & 0xFFFF;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += base64url[bits >> count & 63];
        }
    }
    // The last two or four bits are moved up and filled with zeros. Character 27 at frame 10 is
    // the bytes 0A 1B and comes out as "Chs".
    if (count > 0) out += base64url[bits << (6 - count) & 63];
    return out;
}

bool decode_compact_keys(const std::string& text, std::vector<ScheduledKey>* keys,
                         std::string* error) {
    keys->clear();
    const std::string what = "k=" + quoted(text) + ": not a compact key script: ";
    // Four characters carry three bytes, and two or three left over carry one or two. A single one
    // has only six bits, less than a byte.
    if (text.size() % 4 == 1) {
        *error = what + "its length is not that of whole bytes";
        return false;
    }
    std::string bytes;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = base64url_value(c);
        if (v < 0) {
            *error = what + "'" + escape_for_message(std::string(1, c)) +
                     "' is not one of A-Z a-z 0-9 - _";
            return false;
        }
        bits = (bits << 6 | static_cast<uint32_t>(v)) & 0xFFFF;
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>(bits >> count & 0xFF);
        }
    }
    // The unused bits must be zero so that a byte string has one spelling: "Chs" is accepted,
    // while "Cht" differs only in those bits and is refused.
    if ((bits & ((1u << count) - 1)) != 0) {
        *error = what + "its last character has bits past the end";
        return false;
    }
    uint64_t frame = 0;
    size_t i = 0;
    while (i < bytes.size()) {
        uint64_t distance = 0;
        int shift = 0;
        for (;;) {
            if (i == bytes.size()) {
                *error = what + "it ends inside a key";
                return false;
            }
            const uint8_t b = static_cast<uint8_t>(bytes[i++]);
            const uint64_t part = b & 0x7F;
            // The tenth byte starts at bit 63, where only one bit still fits.
            if (shift == 63 && part > 1) {
                *error = what + "a distance does not fit in 64 bits";
                return false;
            }
            distance |= part << shift;
            if ((b & 0x80) == 0) {
                // A closing zero byte after others adds nothing to the number: 80 00 would be a
                // second way to write 0.
                if (b == 0 && shift > 0) {
                    *error = what + "a distance is written in more bytes than it takes";
                    return false;
                }
                break;
            }
            shift += 7;
            if (shift > 63) {
                *error = what + "a distance does not fit in 64 bits";
                return false;
            }
        }
        if (i == bytes.size()) {
            *error = what + "it ends inside a key";
            return false;
        }
        // Compared by subtraction, so that adding a huge distance cannot overflow. frame stays at
        // or below max_script_frame throughout.
        if (distance > max_script_frame - frame) {
            *error = what + "a key lies past frame " + std::to_string(max_script_frame);
            return false;
        }
        frame += distance;
        // Only the opening keys can get here, with a distance of 0 from the start; later on a 0
        // means the same frame as the key before.
        if (frame == 0) {
            *error = what + "frames count from 1";
            return false;
        }
        keys->push_back(ScheduledKey{frame, bios_key_for_char(static_cast<uint8_t>(bytes[i++]))});
    }
    return true;
}

std::string encode_session_query(const std::vector<ScheduledKey>& keys, uint64_t frame) {
    return "?k=" + encode_compact_keys(keys) + "&at=" + std::to_string(frame);
}

std::vector<std::pair<std::string, std::string>> decode_query(const std::string& query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t start = !query.empty() && query[0] == '?' ? 1 : 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        // Split before decoding, so that an escaped '&' or '=' stays part of its name or value.
        const std::string item = query.substr(start, end - start);
        if (!item.empty()) {
            const size_t equals = item.find('=');
            pairs.emplace_back(percent_decode(item.substr(0, equals)),
                               equals == std::string::npos ? ""
                                                           : percent_decode(item.substr(equals + 1)));
        }
        // When no '&' is left, this steps past the end of the query and stops the loop.
        start = end + 1;
    }
    return pairs;
}

bool read_session_link(const std::string& address, SessionLink* link, std::string* error) {
    *link = SessionLink{};
    // The fragment goes first, so that a '?' behind the '#' is not taken for the start of the
    // query.
    std::string rest = address.substr(0, address.find('#'));
    const size_t question = rest.find('?');
    const std::string query = question == std::string::npos ? "" : rest.substr(question + 1);
    bool seen_keys = false, seen_k = false;
    for (const auto& [name, value] : decode_query(query)) {
        // For at= the flag is the result's own has_at; the two key forms have local flags, which
        // are joined in has_keys at the end.
        bool* seen = name == "keys" ? &seen_keys
                     : name == "k"  ? &seen_k
                     : name == "at" ? &link->has_at
                                    : nullptr;
        if (seen == nullptr) {
            link->others.emplace_back(name, value);
            continue;
        }
        if (*seen) {
            *error = name + "= is given twice";
            return false;
        }
        *seen = true;
        // Tested after the flag is set, so the clash is found whichever form comes first.
        if (seen_keys && seen_k) {
            *error = "keys= and k= are both given: a link holds its keys once";
            return false;
        }
        if (name == "keys") {
            std::string why;
            if (!parse_key_script(value, &link->keys, &why)) {
                *error = "keys=" + quoted(value) + ": " + why;
                return false;
            }
        } else if (name == "k") {
            if (!decode_compact_keys(value, &link->keys, error)) return false;
        } else if (!parse_whole_number(value, max_script_frame, &link->at) || link->at == 0) {
            *error = "at=" + quoted(value) + ": expected a frame number 1.." +
                     std::to_string(max_script_frame);
            return false;
        }
    }
    link->has_keys = seen_keys || seen_k;
    return true;
}
