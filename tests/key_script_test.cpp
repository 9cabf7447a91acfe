#include <gtest/gtest.h>

#include "hosts/headless/key_script.h"

namespace {

TEST(KeyScript, ParsesNamesCharactersAndCodes) {
    std::vector<ScheduledKey> keys;
    std::string error;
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
    EXPECT_TRUE(parse_key_script("", &keys, &error));
    EXPECT_TRUE(keys.empty());
}

TEST(KeyScript, RejectsMalformedItemsNamingThem) {
    const struct {
        const char* script;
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

}  // namespace
