/*
 * Checks that a key script and a frame number survive being put into a link and read back. The
 * compact form holds, for each key, its distance in frames from the key before as LEB128 and then
 * a one-byte code, all in base64 without padding; k= carries it, while keys= carries the readable
 * script. The tests fix the exact bytes first, then run texts through the encoder and decoder,
 * then do the same with whole addresses. Good cases are compared through expect_same_keys; bad
 * ones must return false with a message that contains the expected words.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/common/session_link.h"

namespace {

// Keys are given by character code, so 27 stands for Esc and 32 for the space bar;
// bios_key_for_char supplies the BIOS key that is stored and compared.
ScheduledKey key(uint64_t frame, uint8_t ch) { return ScheduledKey{frame, bios_key_for_char(ch)}; }

void expect_same_keys(const std::vector<ScheduledKey>& got, const std::vector<ScheduledKey>& want,
                      const std::string& what) {
    // A length mismatch returns from this helper only, before want[i] could run past its end; the
    // calling test goes on with its next check.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].frame, want[i].frame) << what << " key " << i;
        EXPECT_EQ(got[i].key, want[i].key) << what << " key " << i;
    }
}

// A session as a person makes one: a pause and its resume now and then, the
// melt after a few minutes, and the end.
std::vector<ScheduledKey> long_session(size_t count) {
    std::vector<ScheduledKey> keys;
    uint64_t frame = 0;
    // Adding to i instead of subtracting from count keeps a count below 2 from wrapping round; the
    // two closing keys are made in any case.
    for (size_t i = 0; i + 2 < count; ++i) {
        // The spread comes from arithmetic, not from random numbers, so a failure repeats: i = 1
        // gives a gap of 8219 frames, i = 2 one of 7138.
        frame += 300 + (i * 7919) % 9000;  // 4 s to 2 min apart
        keys.push_back(key(frame, 32));
    }
    keys.push_back(key(frame + 5000, 27));
    keys.push_back(key(frame + 90000, 27));
    return keys;
}

TEST(SessionLink, CompactFormIsPinned) {
    // Links live on in messages and bookmarks: the bytes of a link never change.
    const std::vector<ScheduledKey> keys = {key(1, 'a'), key(129, 32), key(129, 27)};
    // The bytes are 01 61, 80 01 20, 00 1B: distance 1 and 'a', distance 128 in two LEB128 bytes
    // and a space, distance 0 and Esc. Seven bytes are 56 bits, so the tenth character ends in
    // four zero bits.
    EXPECT_EQ(encode_compact_keys(keys), "AWGAASAAGw");
    EXPECT_EQ(encode_compact_keys({}), "");
    std::vector<ScheduledKey> back;
    std::string error;
    ASSERT_TRUE(decode_compact_keys("AWGAASAAGw", &back, &error)) << error;
    expect_same_keys(back, keys, "pinned");
}

TEST(SessionLink, CompactFormRoundTrips) {
    std::vector<ScheduledKey> every_code;
    // Codes 0 to 3 share frame 1 and codes 252 to 255 share frame 64, so three keys in four have
    // distance 0, which only the first key may not have.
    for (unsigned ch = 0; ch < 256; ++ch) every_code.push_back(key(1 + ch / 4, static_cast<uint8_t>(ch)));
    // In the LEB128 case the distances are 127, 1, 16383, 16384 and 16384: the largest that fit
    // one and two bytes, and the smallest that needs three.
    const struct {
        const char* what;
        std::vector<ScheduledKey> keys;
    } cases[] = {
        {"every code, four to a frame", every_code},
        {"one key on frame 1", {key(1, 27)}},
        {"distances on both sides of each LEB128 byte",
         {key(127, 32), key(128, 32), key(128 + 16383, 32), key(128 + 16384 + 16383, 32),
          key(128 + 16384 + 16383 + 16384, 32)}},
        {"the last frame a script can name", {key(5, 32), key(max_script_frame, 27)}},
        {"a long session", long_session(500)},
    };
    for (const auto& c : cases) {
        const std::string text = encode_compact_keys(c.keys);
        std::vector<ScheduledKey> back;
        std::string error;
        ASSERT_TRUE(decode_compact_keys(text, &back, &error)) << c.what << ": " << error;
        expect_same_keys(back, c.keys, c.what);
    }
}

TEST(SessionLink, RefusesBrokenCompactForms) {
    // In the last two texts nine 0x80 bytes add nothing but move the tenth byte to bit 63. A 2
    // there means 2^64, which overflows; a 1 means 2^63, which fits 64 bits but lies beyond the
    // last frame a script can name.
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"AWG*", "'*'"},
        {"AWG=", "'='"},                  // padding is not written
        {"AWGAA", "whole bytes"},         // 5 characters: 30 bits
        {"AWH", "bits past the end"},     // "AWE" with a stray low bit
        {"AWGB", "ends inside a key"},    // a distance with no code after it
        {"gA", "ends inside a key"},      // a continued distance that never ends
        {"gABh", "more bytes"},           // 0x80 0x00: 0 in two bytes
        {"AGE", "count from 1"},          // a first key on frame 0
        {"gICAgICAgICAAmE", "64 bits"},   // a distance of 2^64
        {"gICAgICAgICAAWE", "past frame"}, // a distance of 2^63
    };
    for (const auto& c : cases) {
        std::vector<ScheduledKey> keys;
        std::string error;
        EXPECT_FALSE(decode_compact_keys(c.text, &keys, &error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " -> " << error;
        // The decoder is given the bare text, yet its message has to name the parameter that the
        // text belongs to.
        EXPECT_NE(error.find("k="), std::string::npos) << c.text << " -> " << error;
    }
}

TEST(SessionLink, WritesTheCompactFormAndReadsItBack) {
    // In the one-key case kAMb is the bytes 90 03 1B: 16 + 3 * 128 = 400, then Esc.
    const struct {
        const char* what;
        std::vector<ScheduledKey> keys;
        const char* form;
    } cases[] = {
        {"no keys", {}, "?k=&at=7"},
        {"one key", {key(400, 27)}, "?k=kAMb&at=7"},  // shorter than 400:esc
        {"characters a query must escape", {key(10, '&'), key(10, '='), key(11, '%'), key(12, '+')},
         "?k="},
        {"a long session", long_session(200), "?k="},
    };
    for (const auto& c : cases) {
        const std::string query = encode_session_query(c.keys, 7);
        // The readable script is measured without its escapes, which could only lengthen it, so
        // this is the stricter bound.
        EXPECT_LE(query.size(), ("?keys=" + format_key_script(c.keys) + "&at=7").size()) << c.what;
        EXPECT_EQ(query.substr(0, std::string(c.form).size()), c.form) << c.what;
        SessionLink link;
        std::string error;
        ASSERT_TRUE(read_session_link("http://127.0.0.1:8000/index.html" + query, &link, &error))
            << c.what << ": " << error;
        EXPECT_TRUE(link.has_keys) << c.what;
        EXPECT_TRUE(link.has_at) << c.what;
        EXPECT_EQ(link.at, 7u) << c.what;
        EXPECT_TRUE(link.others.empty()) << c.what;
        expect_same_keys(link.keys, c.keys, c.what);
    }
}

TEST(SessionLink, TwoHundredKeysMakeALinkUnderTwoThousandCharacters) {
    // Two hundred keys spread over 40 days, each distance taking 4 bytes.
    std::vector<ScheduledKey> keys;
    // A distance of 1200000 is below 2^21 and takes three bytes; with the code a key takes four,
    // so 200 keys are 800 bytes or 1067 characters.
    for (uint64_t i = 1; i <= 200; ++i) keys.push_back(key(i * 1200000, i % 2 ? 32 : 'x'));
    const std::string link = "http://127.0.0.1:8000/index.html" +
                             encode_session_query(keys, keys.back().frame + 1);
    EXPECT_LT(link.size(), 2000u) << link;
    SessionLink back;
    std::string error;
    ASSERT_TRUE(read_session_link(link, &back, &error)) << error;
    expect_same_keys(back.keys, keys, "200 keys");
}

TEST(SessionLink, DecodesQueriesAsABrowserDoes) {
    // One query covers the odd cases: plus means a space, broken escapes stay as written, an empty
    // piece between two ampersands is dropped, a name without = gets an empty value, only the
    // first = splits, and names are unescaped too.
    const auto pairs = decode_query("?a=1+2&b=%41%2b&c=%zz%4&&d&e=x=y&%6Be%79s=");
    const std::vector<std::pair<std::string, std::string>> want = {
        {"a", "1 2"}, {"b", "A+"}, {"c", "%zz%4"}, {"d", ""}, {"e", "x=y"}, {"keys", ""}};
    EXPECT_EQ(pairs, want);
    EXPECT_TRUE(decode_query("").empty());
    EXPECT_TRUE(decode_query("?").empty());
}

TEST(SessionLink, ReadsAddressesAndKeepsOtherParameters) {
    // The same link is read into three times, so the later checks also prove that has_keys is
    // cleared and nothing is left from the read before.
    SessionLink link;
    std::string error;
    // A link written by hand, escaped where a query must be.
    ASSERT_TRUE(read_session_link(
        "file:///tmp/ribbonmelt.html?memory=512&keys=5%3Aesc,6:%26,6:%3D,7:%2B,7:%25&rate=35#at=9",
        &link, &error))
        << error;
    EXPECT_TRUE(link.has_keys);
    EXPECT_FALSE(link.has_at);  // the fragment is no part of the query
    expect_same_keys(link.keys, {key(5, 27), key(6, '&'), key(6, '='), key(7, '+'), key(7, '%')},
                     "keys");
    const std::vector<std::pair<std::string, std::string>> others = {{"memory", "512"},
                                                                     {"rate", "35"}};
    EXPECT_EQ(link.others, others);

    ASSERT_TRUE(read_session_link("https://example.org/", &link, &error)) << error;
    EXPECT_FALSE(link.has_keys);
    EXPECT_FALSE(link.has_at);
    ASSERT_TRUE(read_session_link("?at=1", &link, &error)) << error;
    EXPECT_TRUE(link.has_at);
    EXPECT_EQ(link.at, 1u);
}

TEST(SessionLink, RefusesBadLinksWithTheirMessage) {
    // Values of at= must be whole numbers from 1 up, in plain digits; the last one is above 2^64
    // and must be refused, not wrapped to some smaller frame.
    const struct {
        const char* address;
        const char* says;
    } cases[] = {
        {"?keys=5:escape&at=3", "keys=5:escape: key script item \"5:escape\""},
        {"?k=AWG*&at=3", "k=AWG*: not a compact key script"},
        {"?keys=1:a&k=AWE", "keys= and k= are both given"},
        {"?at=3&at=4", "at= is given twice"},
        {"?keys=1:a&keys=2:a", "keys= is given twice"},
        {"?at=0", "at=0: expected a frame number 1.."},
        {"?at=-4", "at=-4: expected"},
        {"?at=2.5", "at=2.5: expected"},
        {"?at=", "at=: expected"},
        {"?at=1e3", "at=1e3: expected"},
        {"?at=99999999999999999999", "at=99999999999999999999: expected"},
    };
    for (const auto& c : cases) {
        SessionLink link;
        std::string error;
        EXPECT_FALSE(read_session_link(c.address, &link, &error)) << c.address;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.address << " -> " << error;
    }
}

}  // namespace
