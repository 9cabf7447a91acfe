#include "tools/capture/gif_lzw.h"

#include <cstring>

namespace {

constexpr unsigned max_codes = 4096;

// A full table is kept, its strings going on being used, until a stretch
// of this many pixels costs this much more a pixel than the last one
// before it filled up; then it is cleared. On the melt a kept table pays;
// on enlarged pictures the strings learnt from one row fit the next ones
// badly and starting again pays.
constexpr size_t cost_stretch = 2048;
constexpr double worse_by = 1.2;

// The string table of at most 4096 codes, as a hash table: an entry holds
// the string's prefix code and last value (20 bits) over its own code (12
// bits). Most pixels of the melt end a string, and the search for a string
// that is not there runs on to an empty slot, so the table is kept at most
// an eighth full (128 KB, in the second-level cache): a melt image codes in
// about four fifths of the time it took at a quarter full, in 64 KB. Each
// thread that codes has its own.
constexpr unsigned slot_bits = 15;
constexpr uint32_t empty = 0xffffffff;  // no code's prefix is the code itself
thread_local uint32_t slots[1u << slot_bits];

inline uint32_t slot_of(uint32_t key) { return (key * 2654435761u) >> (32 - slot_bits); }

// The code of the string prefix + value, or 0 when there is none.
inline unsigned find(unsigned prefix, unsigned value) {
    uint32_t key = prefix << 8 | value;
    for (uint32_t at = slot_of(key);; at = (at + 1) & ((1u << slot_bits) - 1)) {
        uint32_t entry = slots[at];
        if (entry == empty) return 0;
        if (entry >> 12 == key) return entry & 0xfff;
    }
}

inline void add(unsigned prefix, unsigned value, unsigned code) {
    uint32_t key = prefix << 8 | value;
    uint32_t at = slot_of(key);
    while (slots[at] != empty) at = (at + 1) & ((1u << slot_bits) - 1);
    slots[at] = key << 12 | code;
}

void forget() { std::memset(slots, 0xff, sizeof slots); }

thread_local std::vector<uint8_t> packed;  // the codes as bytes, before sub-blocking

// Codes of up to 12 bits, least significant bit first, into packed, which
// has room for them: each put stores three bytes whole and keeps the ones
// it completed, so that it takes no branch and no check of the room.
struct BitWriter {
    uint8_t* start = nullptr;
    uint8_t* at = nullptr;
    uint32_t bits = 0;  // fewer than 8 pending
    int count = 0;
    void put(unsigned code, int size) {
        bits |= uint32_t(code) << count;
        count += size;
        at[0] = uint8_t(bits);
        at[1] = uint8_t(bits >> 8);
        at[2] = uint8_t(bits >> 16);
        const int done = count >> 3;
        at += done;
        bits >>= 8 * done;
        count &= 7;
    }
    void flush() {
        if (count > 0) *at++ = uint8_t(bits);
        bits = 0;
        count = 0;
    }
    size_t bytes() const { return size_t(at - start); }
};

}  // namespace

bool gif_lzw_encode(const uint8_t* first, const uint8_t* second, size_t count, int min_code_size,
                    size_t limit, std::vector<uint8_t>* out) {
    // What the sub-blocks add: a length byte for every 255, the size byte
    // before and the empty block after.
    if (out->size() + 2 >= limit) return false;
    size_t room = limit - out->size() - 2;
    size_t packed_limit = room - (room + 255) / 256;
    const unsigned clear = 1u << min_code_size, end = clear + 1;
    unsigned next = clear + 2;
    int size = min_code_size + 1;
    // Room for every code: at most one a pixel, a clear code every stretch,
    // the first clear and the end code, 12 bits each; or for what the limit
    // lets through, with the few codes between checks and at the end.
    const size_t most_codes = count + count / cost_stretch + 4;
    const size_t room_needed = most_codes * 12 / 8 + 1;
    packed.resize((room_needed < packed_limit ? room_needed : packed_limit) + 32);
    forget();
    BitWriter w;
    w.start = w.at = packed.data();
    w.put(clear, size);
    // The cost in bits a pixel of the last stretch of pixels, and of the
    // last one before the table filled up.
    size_t stretch_start = 0, stretch_bits = 0;
    double before_full = 0;
    bool full = false;
    if (count > 0) {
        unsigned cur = first[0];
        for (size_t i = 1; i < count; ++i) {
            unsigned v = first[i];
            unsigned k = find(cur, v);
            if (k != 0) {
                cur = k;
                continue;
            }
            unsigned alt = second[i];
            if (alt != v && (k = find(cur, alt)) != 0) {
                cur = k;
                continue;
            }
            w.put(cur, size);
            if (w.bytes() > packed_limit) return false;
            if (i - stretch_start >= cost_stretch) {
                size_t bits = w.bytes() * 8 + size_t(w.count);
                double cost = double(bits - stretch_bits) / double(i - stretch_start);
                stretch_start = i;
                stretch_bits = bits;
                if (!full) {
                    before_full = cost;
                } else if (cost > before_full * worse_by) {
                    w.put(clear, size);
                    forget();
                    next = clear + 2;
                    size = min_code_size + 1;
                    full = false;
                    cur = v;
                    continue;
                }
            }
            if (next < max_codes) {
                // The decoder learns each string one code later than the
                // coder, so the code size grows when the code just given out
                // needs it.
                unsigned code = next++;
                add(cur, v, code);
                if (code == 1u << size) ++size;
                if (code == max_codes - 1) full = true;
            }
            cur = v;
        }
        w.put(cur, size);
        if (next == 1u << size && size < 12) ++size;
    }
    w.put(end, size);
    w.flush();

    const size_t coded = w.bytes();
    out->reserve(out->size() + coded + coded / 255 + 3);
    out->push_back(uint8_t(min_code_size));
    for (size_t at = 0; at < coded; at += 255) {
        size_t n = coded - at < 255 ? coded - at : 255;
        out->push_back(uint8_t(n));
        out->insert(out->end(), packed.begin() + at, packed.begin() + at + n);
    }
    out->push_back(0);
    return out->size() <= limit;
}
