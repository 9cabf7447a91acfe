// Links to one moment of a session: the page's address that opens the page
// paused at a frame with the keys typed so far, ready to play on. The page
// writes them ("Copy link") and reads them; the desktop window reads them
// from --open ADDRESS. This is the one codec of that address.
//
// The format. A link is the page's address with a query of two parameters,
// the keys first and the frame last:
//
//     ?keys=SCRIPT&at=N      or      ?k=COMPACT&at=N
//
//   keys=SCRIPT  the keys as a key script (key_script.h), as a person
//                writes one; '+' and '&' in it, as in any query, are written
//                %2B and %26.
//   k=COMPACT    the same keys, compact: base64url (A-Z a-z 0-9 - _, no
//                padding, unused low bits of the last character zero) of a
//                byte string holding, for each key in order, the frames since
//                the previous key (the first key: since frame 0) as an
//                unsigned LEB128 number in as few bytes as it takes, then the
//                key's character code as one byte. Keys of one frame follow
//                each other with a distance of 0.
//   at=N         the frame the page opens paused at, a whole number from 1
//                (what `ribbonmelt-capture --keys SCRIPT --frames N` shows).
//
// A writer gives the compact form, which is the shorter for any keys: a key
// takes at least three characters in a key script and, while it is fewer
// than 16,384 frames after the one before, at most four in k=. A reader takes
// either, with at most one of keys and k and each parameter at most once,
// and decodes the query as a browser does (%XX escapes, '+' for a space; a
// '%' without two hex digits stays as it is). 200 keys within frame 2^28
// (about 44 days at 70 Hz) take at most 5 bytes each: a link of under 1,400
// characters plus the page's address.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hosts/common/key_script.h"

// The keys (sorted by frame) as the k= value.
std::string encode_compact_keys(const std::vector<ScheduledKey>& keys);
// The k= value back to keys; false with the reason in *error when it is not
// one that encode_compact_keys writes (or names a frame past a key script's).
bool decode_compact_keys(const std::string& text, std::vector<ScheduledKey>* keys,
                         std::string* error);

// The query of a link, with its leading '?': keys (sorted by frame) in the
// compact form, then at=frame.
std::string encode_session_query(const std::vector<ScheduledKey>& keys, uint64_t frame);

// A query's name=value pairs in order, decoded as a browser's URLSearchParams
// decodes them. `query` may start with '?'.
std::vector<std::pair<std::string, std::string>> decode_query(const std::string& query);

struct SessionLink {
    std::vector<ScheduledKey> keys;  // sorted by frame
    bool has_keys = false;           // keys= or k= was given
    bool has_at = false;
    uint64_t at = 0;
    // Every other parameter, decoded, in order, for the caller to use or refuse.
    std::vector<std::pair<std::string, std::string>> others;
};

// Reads the link in an address: a whole URL ("http://host/page?keys=...#x"),
// or a query alone starting with '?'. Returns false with a one-line message
// in *error for a broken key script, a bad frame, both keys and k, or a
// parameter given twice.
bool read_session_link(const std::string& address, SessionLink* link, std::string* error);
