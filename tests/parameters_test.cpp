/*
 * Checks how text typed by users becomes parameter values, and what they are told when it is
 * refused. Tables of inputs are run through the parsers, and the success flag is compared along
 * with the value or the message. Command-line options and the page's query look up the same named
 * parameters, so one part of the tests pins the wording for options and another that for
 * addresses. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/common/parameters.h"

namespace {

TEST(Parameters, RatesAsUsersWriteThem) {
    // Up to three decimals are kept exactly: 35.5 becomes 35500. A fourth digit is refused, not
    // rounded, as 70.0861 shows.
    const struct {
        const char* text;
        bool ok;
        uint64_t rate;  // thousandths
    } cases[] = {
        {"70.086", true, 70086}, {"60", true, 60000},        {"35.5", true, 35500},
        {"0", true, 0},          {"1000", true, 1000000},    {"0.5", true, 500},
        {"00001000", true, 1000000},  // leading zeros, as in every whole number
        {"007.250", true, 7250},
        {"1000.001", false, 0},  {"70.0861", false, 0},      {"", false, 0},
        {".5", false, 0},        {"5.", false, 0},           {"-1", false, 0},
        {"+5", false, 0},        {"1e3", false, 0},          {"60 ", false, 0},
        {"1.2.3", false, 0},     {"99999999999999999999", false, 0},
        {"184467440737095516.16", false, 0},  // whole part past the limit, not wrapped
    };
    for (const auto& c : cases) {
        uint64_t rate = 12345;
        EXPECT_EQ(parse_rate(c.text, max_rate_per_kilosecond, &rate), c.ok) << '"' << c.text << '"';
        // The 0 in refused rows is only filler; what a failed parse leaves in rate is not checked.
        if (c.ok) {
            EXPECT_EQ(rate, c.rate) << c.text;
        }
    }
}

TEST(Parameters, MessagesEscapeEverythingThatIsNotPrintable) {
    // The explicit length of 14 keeps the NUL and the e after it, where a plain C string would end
    // at the NUL. The two bytes of the UTF-8 letter are escaped one by one, and the backslash is
    // doubled so that it can't be mistaken for an escape.
    EXPECT_EQ(escape_for_message(std::string("a\nb\tc\r\x01\x7f\xc3\xa9\\d\0e", 14)),
              "a\\nb\\tc\\r\\x01\\x7F\\xC3\\xA9\\\\d\\x00e");
    std::string error;
    uint64_t v;
    const Parameter& frames = *find_parameter("frames");
    EXPECT_FALSE(read_whole_parameter(frames, option_label(frames, "1\n2"), "1\n2", &v, &error));
    EXPECT_EQ(error, "--frames 1\\n2: expected a whole number from 1 to 18446744073709551615");
}

TEST(Parameters, NearestNameOnlyWhenClose) {
    const std::vector<std::string> names = {"--frames", "--from", "--memory", "--png"};
    // --fram is one changed letter from --from but two letters short of --frames, so a plain count
    // of edits would choose the wrong name here.
    EXPECT_EQ(nearest_name("--fram", names), "--frames");
    EXPECT_EQ(nearest_name("--frmo", names), "--from");
    EXPECT_EQ(nearest_name("--memroy", names), "--memory");
    EXPECT_EQ(nearest_name("--pgn", names), "--png");
    EXPECT_EQ(nearest_name("--fr", names), "");  // too short to say which
    EXPECT_EQ(nearest_name("--verbose", names), "");
    EXPECT_EQ(nearest_name("x", names), "");
}

// The page's address, read by the tools' rules.
TEST(Parameters, PageQueries) {
    // In a query + decodes to a space and %2B to a plus, so frames=+5 is reported as "frames= 5".
    const struct {
        const char* query;
        const char* error;  // "" when it is read
    } cases[] = {
        {"", ""},
        {"?keys=10:esc,20:esc&frames=30&memory=600&nofpu=0&rate=35.5", ""},
        {"?keys=10%3Aesc&frames=0005", ""},
        {"?frames=10&&", ""},
        {"?frames=0", "frames=0: expected a whole number from 1 to 18446744073709551615"},
        {"?frames=", "frames=: expected a whole number from 1 to 18446744073709551615"},
        {"?frames", "frames=: expected a whole number from 1 to 18446744073709551615"},
        {"?frames=+5", "frames= 5: expected a whole number from 1 to"},
        {"?frames=%2B5", "frames=+5: expected a whole number from 1 to"},
        {"?frames=10%00", "frames=10\\x00: a NUL byte (%00) is not allowed"},
        {"?keys=10:esc%00garbage", "keys=10:esc\\x00garbage: a NUL byte (%00) is not allowed"},
        {"?frames=5%0A6", "frames=5\\n6: expected a whole number"},
        {"?frames=10&frames=20", "frames is given twice (frames=10, frames=20)"},
        {"?frame=10", "unknown parameter frame (did you mean frames?)"},
        {"?zoom=2", "unknown parameter zoom (the parameters are keys, frames, memory, nofpu, rate, k, at, scale, "
         "framehash)"},
        {"?k=AWE&at=5", ""},
        {"?at=0", "at=0: expected a whole number from 1 to 18446744073709551615"},
        {"?scale=whole", ""},
        {"?scale=big", "scale=big: expected whole or fit"},
        {"?--frames=10", "unknown parameter --frames (did you mean frames?)"},
        {"?memory=641", "memory=641: expected a whole number from"},
        {"?memory=0", "memory=0: expected a whole number from"},
        {"?nofpu=yes", "nofpu=yes: expected 0 or 1"},
        {"?keys=10:esc&framehash=1", ""},
        {"?framehash=2", "framehash=2: expected 0 or 1"},
        {"?rate=00001000", ""},
        {"?rate=1000.5", "rate=1000.5: expected a rate in frames per second from 0"},
        {"?keys=0:a", "key script item \"0:a\": frames count from 1"},
        {"?keys=10:a+", "key script item \"10:a \": KEY must be"},
        // The first message follows the table's order, not the address's.
        {"?rate=x&frames=y", "frames=y: "},
    };
    for (const auto& c : cases) {
        std::vector<PageParameter> read;
        std::string error;
        const bool ok = read_page_query(c.query, &read, &error);
        if (*c.error == 0) {
            EXPECT_TRUE(ok) << c.query << ": " << error;
        } else {
            EXPECT_FALSE(ok) << c.query;
            // Matches only at position 0, so a row may give just the beginning of its message.
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.query << ": " << error;
            // Must hold even when the value contains a decoded line break, as in frames=5%0A6.
            EXPECT_EQ(error.find('\n'), std::string::npos) << c.query;
        }
    }
    std::vector<PageParameter> read;
    std::string error;
    ASSERT_TRUE(read_page_query("?rate=35.5&nofpu=1&frames=0030&keys=10%3Aa", &read, &error))
        << error;
    // Stops here on a wrong size, since the lines below index the entries. Parameters absent from
    // the address get no entry.
    ASSERT_EQ(read.size(), 4u);
    // Entries come in the table's order: keys, frames, nofpu, rate, although the address starts
    // with rate.
    EXPECT_EQ(read[0].parameter, find_parameter("keys"));
    EXPECT_EQ(read[0].value, "10:a");
    EXPECT_EQ(read[1].number, 30u);
    EXPECT_EQ(read[2].number, 1u);
    EXPECT_EQ(read[3].number, 35500u);
}

}  // namespace
