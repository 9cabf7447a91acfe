// The remembered settings' file, read and written, and where the picture
// goes for each way of scaling.
#include <gtest/gtest.h>

#include "hosts/sdl/window.h"
#include "hosts/sdl/settings.h"

namespace {

// Each field gets a value that a default or a dropped sign would be unlikely to match. ASSERT_TRUE
// stops the test on a failed parse, so the comparisons never run on settings that were not filled
// in.
TEST(Settings, ReadsWhatItWritesAndRefusesAnythingElse) {
    Settings s;
    s.w = 960, s.h = 720, s.x = -10, s.y = 40;
    s.fullscreen = true;
    s.scale = ScaleMode::whole;
    s.aspect = AspectMode::square;
    s.pace = PaceMode::display;
    Settings back;
    std::string error;
    ASSERT_TRUE(parse_settings(format_settings(s), &back, &error)) << error;
    EXPECT_EQ(back.w, 960);
    EXPECT_EQ(back.h, 720);
    EXPECT_EQ(back.x, -10);
    EXPECT_EQ(back.y, 40);
    EXPECT_EQ(back.fullscreen, true);
    EXPECT_EQ(back.scale, ScaleMode::whole);
    EXPECT_EQ(back.aspect, AspectMode::square);
    EXPECT_EQ(back.pace, PaceMode::display);

    // `back` still holds the 960 from the round trip, so the empty w below shows that a parse
    // replaces the earlier settings instead of merging into them. Comments, blank lines and spaces
    // around a line are accepted.
    ASSERT_TRUE(parse_settings("# nothing but a comment\n\n  scale = sharp  \n", &back, &error));
    EXPECT_FALSE(back.w.has_value());
    EXPECT_EQ(back.scale, ScaleMode::sharp);

    // `says` is only a part of the message, so the rest of its wording may change. The row with a
    // good first line shows that lines are counted from 1.
    const struct {
        const char* text;
        const char* says;
    } broken[] = {
        {"size = 960x\n", "line 1"},
        {"size = 0x720\n", "line 1"},
        {"size = 99999999x1\n", "line 1"},
        {"scale = sharp\nposition = 1;2\n", "line 2"},
        {"fullscreen = true\n", "fullscreen"},
        {"pace = 60\n", "pace"},
        {"aspect = 16:9\n", "aspect"},
        {"zoom = 2\n", "unknown setting 'zoom'"},
        {"scale sharp\n", "NAME = VALUE"},
    };
    for (const auto& b : broken) {
        // The 1 is a marker: for "size = 960x", a parser that stored the width before it missed
        // the height would leave 960 here.
        Settings kept;
        kept.w = 1;
        EXPECT_FALSE(parse_settings(b.text, &kept, &error)) << b.text;
        EXPECT_NE(error.find(b.says), std::string::npos) << b.text << ": " << error;
        EXPECT_EQ(kept.w, 1) << b.text << ": a broken file changed the settings";
    }
}

// Spare space is halved and rounded down: sharp 4:3 in 1000x700 is 700 * 4 / 3 = 933 wide, at x =
// (1000 - 933) / 2 = 33.
TEST(PicturePlace, WholeTakesTheLargestBlocksThatFitElseSharp) {
    const struct {
        int w, h;
        bool whole, square;
        SDL_Rect place;
    } cases[] = {
        // Whole, 4:3: blocks k wide, k*6/5 rounded tall.
        {1000, 700, true, false, {180, 150, 640, 400}},   // k = 2 (3 would be 960x800)
        {1000, 850, true, false, {20, 25, 960, 800}},     // k = 3, rows 4 tall
        {1920, 1080, true, false, {320, 40, 1280, 1000}}, // k = 4, rows 5 tall
        {1600, 1200, true, false, {0, 0, 1600, 1200}},    // k = 5, exactly 5 by 6
        // Whole, square.
        {1000, 700, true, true, {20, 50, 960, 600}},
        {639, 399, true, true, {159, 99, 320, 200}},
        // Too small for whole blocks: sharp.
        {300, 200, true, true, {0, 6, 300, 188}},
        {300, 200, true, false, {16, 0, 267, 200}},
        // Sharp.
        {1000, 700, false, false, {33, 0, 933, 700}},
        {1000, 700, false, true, {0, 37, 1000, 625}},
    };
    for (const auto& c : cases) {
        SDL_Rect p = picture_place(c.w, c.h, c.whole, c.square);
        const SDL_Rect want = c.place;
        // SDL_Rect is a plain C struct without operator==, so its fields are compared one by one.
        EXPECT_TRUE(p.x == want.x && p.y == want.y && p.w == want.w && p.h == want.h)
            << c.w << "x" << c.h << (c.whole ? " whole" : " sharp") << (c.square ? " square" : " 4:3")
            << ": " << p.x << "," << p.y << " " << p.w << "x" << p.h;
    }
}

}  // namespace
