// The one-step scaling of the software path against its straightforward
// version, the first window's size, the rate option and the session file.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hosts/sdl/pacing.h"
#include "hosts/sdl/window.h"
#include "hosts/sdl/session.h"
#include "hosts/sdl/sharp_scale.h"

namespace {

std::vector<uint32_t> random_picture(uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint32_t> p(320 * 200);
    for (uint32_t& c : p) c = 0xFF000000u | (gen() & 0xFFFFFF);
    // Extremes, where a lane that overflows or a wrong rounding shows.
    for (int x = 0; x < 320; x += 2) p[x] = 0xFFFFFFFFu;
    for (int x = 1; x < 320; x += 2) p[x] = 0xFF000000u;
    return p;
}

// Outputs of every kind: window sizes letterboxed both ways, exact whole
// multiples, full screens, odd sizes and the smallest window, below 1:1.
TEST(SharpScale, EqualsTheStraightforwardScaleAtEverySize) {
    const struct {
        int w, h;
    } outputs[] = {{160, 100}, {200, 150}, {319, 241}, {320, 240}, {321, 240}, {640, 480},
                   {960, 720}, {1000, 400}, {400, 1000}, {1280, 1024}, {1920, 1080},
                   {2560, 1600}, {3840, 2160}, {960, 600}, {977, 733}};
    const std::vector<uint32_t> picture = random_picture(7);
    for (const auto& o : outputs) {
        SDL_Rect place = letterbox(o.w, o.h);
        const size_t pitch = o.w + 3;  // rows of a texture may be longer than the picture
        std::vector<uint32_t> expected(pitch * o.h, 0x12345678u), got(pitch * o.h, 0x12345678u);
        sharp_scale_reference(picture.data(), o.w, o.h, place.x, place.y, place.w, place.h,
                              expected.data(), pitch);
        SharpScaler scaler;
        sharp_scale_prepare(scaler, o.w, o.h, place.x, place.y, place.w, place.h);
        sharp_scale(scaler, picture.data(), got.data(), pitch, true);
        size_t wrong = 0;
        for (int y = 0; y < o.h; ++y)
            for (int x = 0; x < o.w; ++x) wrong += got[y * pitch + x] != expected[y * pitch + x];
        EXPECT_EQ(wrong, 0u) << o.w << "x" << o.h;
        for (int y = 0; y < o.h; ++y)
            EXPECT_EQ(got[y * pitch + o.w], 0x12345678u) << "wrote past the row at " << y;

        // Later frames write only the rows whose picture rows changed, and
        // leave the borders alone.
        std::vector<uint32_t> next = picture;
        const int changed_rows[] = {0, 57, 58, 120, 199};
        for (int r : changed_rows)
            for (int x = 0; x < 320; x += 7) next[r * 320 + x] ^= 0x00A5A5A5u;
        for (int y = 0; y < o.h; ++y)
            for (int x = 0; x < o.w; ++x)
                if (x < place.x || x >= place.x + place.w || y < place.y || y >= place.y + place.h)
                    got[y * pitch + x] = 0x0BADF00Du;
        sharp_scale(scaler, next.data(), got.data(), pitch, false);
        sharp_scale_reference(next.data(), o.w, o.h, place.x, place.y, place.w, place.h,
                              expected.data(), pitch);
        size_t touched = 0;
        wrong = 0;
        for (int y = 0; y < o.h; ++y)
            for (int x = 0; x < o.w; ++x) {
                bool in = x >= place.x && x < place.x + place.w && y >= place.y &&
                          y < place.y + place.h;
                uint32_t v = got[y * pitch + x];
                if (in)
                    wrong += v != expected[y * pitch + x];
                else
                    touched += v != 0x0BADF00Du;
            }
        EXPECT_EQ(wrong, 0u) << o.w << "x" << o.h << " second frame";
        EXPECT_EQ(touched, 0u) << o.w << "x" << o.h << " borders drawn again";
        int written = 0;
        for (auto [first, end] : scaler.bands)
            for (int y = first; y < end; ++y) {
                ++written;
                ScaleTap t = scale_tap(200, place.h, y - place.y);
                bool needed = false;
                for (int r : changed_rows)
                    needed |= t.index == r || (t.weight && t.index + 1 == r);
                EXPECT_TRUE(needed) << o.w << "x" << o.h << ": row " << y << " written again";
            }
        EXPECT_GT(written, 0) << o.w << "x" << o.h;
        sharp_scale(scaler, next.data(), got.data(), pitch, false);
        EXPECT_TRUE(scaler.bands.empty()) << o.w << "x" << o.h << ": an unchanged picture drawn";
    }
}

// The straightforward version itself: whole multiples are plain nearest
// neighbour, and at other sizes every picture pixel keeps a sharp core of
// even width with at most one blended pixel between neighbours.
TEST(SharpScale, KeepsPixelsSharpAndEven) {
    const std::vector<uint32_t> picture = random_picture(9);
    std::vector<uint32_t> out(960 * 600);
    sharp_scale_reference(picture.data(), 960, 600, 0, 0, 960, 600, out.data(), 960);
    size_t wrong = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 960; ++x) wrong += out[y * 960 + x] != picture[y / 3 * 320 + x / 3];
    EXPECT_EQ(wrong, 0u) << "3x is not nearest neighbour";

    for (int dest : {400, 480, 1000, 2160, 2880}) {
        for (int source : {200, 320}) {
            if (dest < 2 * source) continue;  // from 2x every pixel has a core
            std::vector<int> core(source, 0);
            int blended_run = 0;
            for (int j = 0; j < dest; ++j) {
                ScaleTap t = scale_tap(source, dest, j);
                ASSERT_LT(t.index + (t.weight ? 1 : 0), source);
                if (t.weight) {
                    EXPECT_EQ(++blended_run, 1) << source << "->" << dest << " at " << j;
                } else {
                    blended_run = 0;
                    ++core[t.index];
                }
            }
            const int lo = dest / source - 1, hi = (dest + source - 1) / source;
            for (int i = 0; i < source; ++i) {
                EXPECT_GE(core[i], std::max(lo, 1)) << source << "->" << dest << " pixel " << i;
                EXPECT_LE(core[i], hi) << source << "->" << dest << " pixel " << i;
            }
        }
    }
    // A straddling pixel is weighted by how much of it lies on each side:
    // 200 rows in 240: output row 4 covers rows 3 1/3 to 4 1/6, four fifths
    // of it in row 3; row 5 lies inside row 4.
    EXPECT_EQ(scale_tap(200, 240, 4).index, 3);
    EXPECT_EQ(scale_tap(200, 240, 4).weight, 51);  // 256 / 5, rounded
    EXPECT_EQ(scale_tap(200, 240, 5).index, 4);
    EXPECT_EQ(scale_tap(200, 240, 5).weight, 0);
    EXPECT_EQ(blend_pixels(0xFF000000u, 0xFFFFFFFFu, 128), 0xFF808080u);
}

TEST(Window, FirstWindowIsAWholeMultipleInTwoThirdsOfTheScreen) {
    const struct {
        int usable_w, usable_h, w, h;
    } cases[] = {
        {1280, 1024, 640, 480},  {1920, 1080, 960, 720},   {1920, 1200, 960, 720},
        {2560, 1600, 1280, 960}, {3840, 2160, 1920, 1440}, {7680, 4320, 3840, 2880},
        {480, 360, 320, 240},    {400, 300, 360, 270},     {100, 80, 160, 120},
    };
    for (const auto& c : cases) {
        int w = 0, h = 0;
        initial_window_size(c.usable_w, c.usable_h, &w, &h);
        EXPECT_EQ(w, c.w) << c.usable_w << "x" << c.usable_h;
        EXPECT_EQ(h, c.h) << c.usable_w << "x" << c.usable_h;
    }
}

TEST(Session, IsAKeyScriptWithCommentsThatReadsBackToTheKeys) {
    Session session;
    session_key(session, 3, bios_key_for_char('a'));
    session_key(session, 9, bios_key_for_char(32));
    session_key(session, 9, bios_key_for_char(','));  // typed during the pause
    session_screenshot(session, 9, "ribbonmelt-0001.png");
    session_key(session, 20, 0);  // a key without a character
    session_key(session, 20, bios_key_for_char(27));
    const std::string text = session_text(session, 25);
    EXPECT_NE(text.find("# F12 at frame 9: ribbonmelt-0001.png\n"), std::string::npos) << text;
    EXPECT_NE(text.find("--frames 25"), std::string::npos) << text;
    std::string script;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (text[start] != '#') script += text.substr(start, end - start);
    std::vector<ScheduledKey> keys;
    std::string error;
    ASSERT_TRUE(parse_key_script(script, &keys, &error)) << error << ": " << script;
    ASSERT_EQ(keys.size(), session.keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].frame, session.keys[i].frame) << i;
        EXPECT_EQ(keys[i].key & 0xFF, session.keys[i].key & 0xFF) << i;
    }
}

}  // namespace
