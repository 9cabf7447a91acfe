/*
 * Checks key scripts in both directions: text is parsed into keys with frame numbers, malformed
 * text is refused with a message naming the trouble, and formatted keys must parse back unchanged.
 * The last test covers the reader of plain decimal numbers and its limit. Most cases sit in tables
 * walked by a loop, with the row's index or text added to a failure.
 */
#include <gtest/gtest.h>

#include "hosts/common/key_script.h"

namespace {

TEST(KeyScript, ParsesNamesCharactersAndCodes) {
    std::vector<ScheduledKey> keys;
    std::string error;
    // Frame 30 is written first but must come out last, after the three keys of frame 10 in their
    // typed order. A lone digit is a character, so 13:7 gives '7', while 14:27 gives code 27. In
    // 16:: the second colon is the key.
    ASSERT_TRUE(parse_key_script("30:esc,10:space,10:a,10:plus,11:minus,12:enter,13:7,14:27,15:00,16::",
                                 &keys, &error))
        << error;
    const struct {
        uint64_t frame;
        uint8_t ch;
    } expected[] = {{10, 32}, {10, 'a'}, {10, 43}, {11, 45}, {12, 13}, {13, '7'},
                    {14, 27}, {15, 0},   {16, ':'}, {30, 27}};
    ASSERT_EQ(keys.size(), std::size(expected));
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].frame, expected[i].frame) << i;
        EXPECT_EQ(keys[i].key & 0xFF, expected[i].ch) << i;  // same-frame keys keep their order
    }
    // The vector still holds the ten keys from above, so finding it empty shows that parsing
    // replaces old contents.
    EXPECT_TRUE(parse_key_script("", &keys, &error));
    EXPECT_TRUE(keys.empty());
}

TEST(KeyScript, RejectsMalformedItemsNamingThem) {
    const struct {
        const char* script;
        // Where an item is missing there is no text to quote, so a describing word is expected
        // instead.
        const char* named;
    } cases[] = {
        {"0:esc", "0:esc"},       {"5:escape", "5:escape"}, {"5:256", "5:256"},
        {"5:esc,", "comma"},      {"5:esc,,6:a", "empty"},  {"x:esc", "x:esc"},
        {"5", "5"},               {"5:", "5:"},             {"-1:esc", "-1:esc"},
        {"99999999999999999999999:esc", "99999999999999999999999:esc"}, {"5: ", "5: "},
    };
    for (const auto& c : cases) {
        std::vector<ScheduledKey> keys;
        std::string error;
        EXPECT_FALSE(parse_key_script(c.script, &keys, &error)) << c.script;
        EXPECT_NE(error.find(c.named), std::string::npos) << c.script << " -> " << error;
    }
}

TEST(KeyScript, FormatsEveryCodeSoThatItReadsBack) {
    std::vector<ScheduledKey> keys;
    // Three codes share each frame, from frame 1 up to 86 for code 255; frames never fall, so
    // indexes still match after parsing.
    for (unsigned ch = 0; ch < 256; ++ch)
        keys.push_back(ScheduledKey{1 + ch / 3, bios_key_for_char(static_cast<uint8_t>(ch))});
    keys.push_back(ScheduledKey{UINT64_MAX / 10, bios_key_for_char(27)});
    const std::string script = format_key_script(keys);
    std::vector<ScheduledKey> back;
    std::string error;
    ASSERT_TRUE(parse_key_script(script, &back, &error)) << error;
    ASSERT_EQ(back.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(back[i].frame, keys[i].frame) << i;
        EXPECT_EQ(back[i].key, keys[i].key) << i;
    }
    // A literal comma would separate items, so it is written as 44, and code 5 needs its leading
    // zero because 5 alone means the character.
    EXPECT_EQ(format_key_script({{7, bios_key_for_char(27)}, {7, bios_key_for_char(',')},
                                 {9, bios_key_for_char(5)}, {9, bios_key_for_char('q')}}),
              "7:esc,7:44,9:05,9:q");
}

TEST(WholeNumber, AcceptsPlainDecimalsUpToTheLimitOnly) {
    const struct {
        const char* text;
        uint64_t max;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"0", 10, true, 0},          {"007", 10, true, 7},     {"10", 10, true, 10},
        {"11", 10, false, 0},        {"", 10, false, 0},        {"-1", 10, false, 0},
        {"+1", 10, false, 0},        {"1e3", 5000, false, 0},   {"1.0", 5, false, 0},
        {"0x10", 99, false, 0},      {" 1", 5, false, 0},       {"1 ", 5, false, 0},
        {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
        {"18446744073709551616", UINT64_MAX, false, 0},
        {"99999999999999999999", UINT64_MAX, false, 0},
        {"000000000000000000001", UINT64_MAX, false, 0},  // over 20 digits
    };
    for (const auto& c : cases) {
        // No row expects 12345, so a success that stored nothing would show.
        uint64_t v = 12345;
        EXPECT_EQ(parse_whole_number(c.text, c.max, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

}  // namespace
