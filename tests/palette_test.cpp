#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "hosts/headless/headless.h"
#include "palette/palette.h"
#include "test_support.h"

namespace {

std::string seven_digits(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", v);
    return text;
}

struct SampleEntry {
    int index;
    const char *r, *g, *b;
};

TEST(Palette, SampleEntriesToSevenDigits) {
    const SampleEntry samples[] = {
        {1, "1", "1", "1"},
        {2, "0.984127", "0.9857143", "1"},
        {32, "0.5079365", "0.5571429", "1"},
        {63, "0.01587302", "0.1142857", "1"},
        {64, "0", "0.1", "1"},
        {96, "0", "0.05079365", "0.5079365"},
        {127, "0", "0.001587302", "0.01587302"},
        {129, "0.01587302", "0", "0"},
        {160, "0.5079365", "0", "0"},
        {193, "1", "0.01587302", "0.01587302"},
        {224, "1", "0.5079365", "0.5079365"},
        {254, "1", "0.984127", "0.984127"},
    };
    Palette p;
    build_palette(p);
    for (const auto& s : samples) {
        SCOPED_TRACE(s.index);
        EXPECT_EQ(seven_digits(p[s.index].r), s.r);
        EXPECT_EQ(seven_digits(p[s.index].g), s.g);
        EXPECT_EQ(seven_digits(p[s.index].b), s.b);
    }
    EXPECT_EQ(p[0].r + p[0].g + p[0].b, 0.0f);
    EXPECT_EQ(p[128].r + p[128].g + p[128].b, 0.0f);
    for (const PaletteEntry& e : p)
        for (float c : {e.r, e.g, e.b}) {
            EXPECT_GE(c, 0.0f);
            EXPECT_LE(c, 1.0f);
        }
}

TEST(Palette, ExtendedEvaluationMatchesDouble) {
    // The ramp formulas give the same floats in double precision; a mistake
    // in the order of operations shows up as a difference here.
    Palette p;
    build_palette(p);
    for (int i = 0; i < 64; ++i) {
        double n = i;
        EXPECT_EQ(p[128 + i].r, static_cast<float>((n * 1.0) / 63));
        EXPECT_EQ(p[64 - i].g, static_cast<float>((1 - n / 63) * double{0.1f} + n / 63));
    }
}

TEST(GammaToDac, EdgeValues) {
    palette::gamma = 1.9f;
    EXPECT_EQ(gamma_to_dac(0.0f), 0);
    EXPECT_EQ(gamma_to_dac(1.0f), 63);
    EXPECT_EQ(gamma_to_dac(1.5f), 63);
    EXPECT_EQ(gamma_to_dac(0.1f / 63), 2);
    EXPECT_EQ(gamma_to_dac(1.0f / 63), 7);
    EXPECT_EQ(gamma_to_dac(0.000102f), 0);
    EXPECT_EQ(gamma_to_dac(-1.0f), 0);
    // Just below the rounding point between 2 and 3 with the gamma as the
    // 32-bit float 1.9f; the exact 1.9 would put it just above (3).
    EXPECT_EQ(gamma_to_dac(0.0021743977f), 2);
    EXPECT_EQ(gamma_to_dac(0.000823808659f), 1);
}

TEST(UploadPalette, ProgramsTheDacThroughItsPorts) {
    boot_machine();
    palette::gamma = 1.9f;
    Palette p;
    build_palette(p);
    upload_palette(p);
    EXPECT_EQ(machine_dac_port_writes, 1u + 768u);
    const struct {
        int index;
        uint8_t r, g, b;
    } levels[] = {
        {0, 0, 0, 0},      {1, 63, 63, 63},   {2, 62, 63, 63},   {32, 44, 46, 63},
        {63, 7, 20, 63},   {64, 0, 19, 63},   {65, 0, 19, 63},   {66, 0, 19, 62},
        {96, 0, 13, 44},   {127, 0, 2, 7},    {128, 0, 0, 0},    {129, 7, 0, 0},
        {130, 10, 0, 0},   {160, 44, 0, 0},   {190, 62, 0, 0},   {191, 63, 0, 0},
        {192, 63, 0, 0},   {193, 63, 7, 7},   {200, 63, 21, 21}, {224, 63, 44, 44},
        {254, 63, 62, 62}, {255, 63, 63, 63},
    };
    for (const auto& l : levels) {
        SCOPED_TRACE(l.index);
        EXPECT_EQ(machine_dac[l.index][0], l.r);
        EXPECT_EQ(machine_dac[l.index][1], l.g);
        EXPECT_EQ(machine_dac[l.index][2], l.b);
    }
}

// The DAC as the program leaves it after its first frame: every one of the
// 768 levels worked out from the ramps in double precision (which gives the
// same floats and levels as extended precision for this palette) through
// the gamma of 1.9 as a 32-bit float.
TEST(UploadPalette, TheProgramLoadsEveryLevelOfItsPalette) {
    auto level = [](float x) {
        if (x < 0.0001f) return 0;
        if (x > 1.0f) return 63;
        return static_cast<int>(std::nearbyint(std::exp(std::log(double{x}) / double{1.9f}) * 63));
    };
    float expected[256][3] = {};
    const float upper[3] = {1.0f, 0.0f, 0.0f}, lower[3] = {0.0f, 0.1f, 1.0f};
    for (int i = 0; i < 64; ++i)
        for (int k = 0; k < 3; ++k) {
            double n = i;
            expected[128 + i][k] = static_cast<float>((n * upper[k]) / 63);
            expected[192 + i][k] = static_cast<float>((1 - n / 63) * upper[k] + n / 63);
        }
    for (int i = 0; i < 64; ++i)
        for (int k = 0; k < 3; ++k) {
            double n = i;
            expected[128 - i][k] = static_cast<float>((n * lower[k]) / 63);
            expected[64 - i][k] = static_cast<float>((1 - n / 63) * lower[k] + n / 63);
        }
    HeadlessRun run;
    run.frame_limit = 1;
    HeadlessResult shown = run_headless(run);
    ASSERT_EQ(shown.frames, 1u);
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(shown.dac[i][k], level(expected[i][k])) << "index " << i << " component " << k;
}

}  // namespace
