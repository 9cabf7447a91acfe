#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "ribbon/ribbon.h"
#include "test_support.h"

namespace {

class Ribbon : public ::testing::Test {
   protected:
    void SetUp() override {
        boot_machine();
        draw_target = filled_frame(128);
    }
    // Pixels that differ from the neutral 128.
    std::set<std::pair<int, int>> touched() const {
        std::set<std::pair<int, int>> out;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x)
                if (pixel(draw_target, x, y) != 128) out.insert({x, y});
        return out;
    }
    int delta(int x, int y) const { return pixel(draw_target, x, y) - 128; }
};

constexpr Fixed16 px(double v) { return static_cast<Fixed16>(v * 65536); }

TEST_F(Ribbon, SplatSharesWithinOnePixel) {
    const struct {
        const char* where;
        int32_t fx, fy;
        int16_t amount;
        int tl, tr, bl, br;
    } cases[] = {
        {"on the pixel", 0, 0, 12, 12, 0, 0, 0},
        {"half-way", 32768, 32768, 12, 3, 3, 3, 3},
        {"half-way, negative", 32768, 32768, -12, -3, -3, -3, -3},
        {"a quarter across", 16384, 0, 12, 9, 3, 0, 0},
        {"an eighth across and down", 8192, 8192, 12, 8, 1, 0, 0},
        {"seven eighths", 7 * 8192, 7 * 8192, 12, 0, 0, 1, 8},
        {"seven eighths, negative", 7 * 8192, 7 * 8192, -12, 0, 0, -1, -8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        draw_target = filled_frame(128);
        splat_amount = c.amount;
        splat(100 * 65536 + c.fx, 50 * 65536 + c.fy);
        EXPECT_EQ(delta(100, 50), c.tl);
        EXPECT_EQ(delta(101, 50), c.tr);
        EXPECT_EQ(delta(100, 51), c.bl);
        EXPECT_EQ(delta(101, 51), c.br);
        EXPECT_LE(touched().size(), 4u);
    }
}

TEST_F(Ribbon, AccumulateClampsToTheDrawingRange) {
    const struct {
        uint8_t start;
        int16_t first, second;
        uint8_t after_first, after_second;
    } cases[] = {
        {185, 12, 0, 191, 191},
        {70, -12, 0, 65, 65},
        {185, 12, -12, 191, 179},  // the clamp makes the negative an imperfect undo
        {128, 100, -100, 191, 91},
        {250, 0, 0, 191, 191},     // read, clamped and rewritten even for delta 0
        {10, 0, 0, 65, 65},
    };
    for (const auto& c : cases) {
        set_pixel(draw_target, 30, 40, c.start);
        accumulate_pixel(30, 40, c.first);
        EXPECT_EQ(pixel(draw_target, 30, 40), c.after_first) << int{c.start};
        accumulate_pixel(30, 40, c.second);
        EXPECT_EQ(pixel(draw_target, 30, 40), c.after_second) << int{c.start};
    }
}

TEST_F(Ribbon, AccumulateOffsetWrapsInsideTheFrame) {
    // Coordinates far outside the picture address the frame's own segment
    // modulo 64 KB, as the 16-bit offset register did, never another block.
    accumulate_pixel(0, 205, 12);  // offset 65,600 wraps to 64
    EXPECT_EQ(pixel(draw_target, 64, 0), 140);
    accumulate_pixel(-1, 0, -12);  // offset 65,535
    EXPECT_EQ(mem_read8(draw_target.segment, 0xFFFF), 116);
}

TEST(SegmentSplatCount, FollowsTheLength) {
    const struct {
        double dx, dy;
        int n;
    } cases[] = {
        {0, 0, 1},
        {12, 0, 11},  // 12 pixels across count as 10
        {0, 10, 11},
        {-12, 0, 11},
        {76.114 - 95.418, 75.800 - 176.986, 103},
        {0, 0.49, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(segment_splat_count(px(c.dx), px(c.dy)), c.n) << c.dx << ", " << c.dy;
    // Too long for the 16-bit count: the coprocessor's integer indefinite.
    EXPECT_EQ(segment_splat_count(INT32_MAX, INT32_MAX), INT16_MIN);
    EXPECT_EQ(segment_splat_count(0, INT32_MIN), INT16_MIN);
    EXPECT_EQ(segment_splat_count(INT32_MIN, 0), 27308);  // the widest still fits
}

TEST_F(Ribbon, SegmentSplatsSitAtTheCentresOfEqualSteps) {
    splat_amount = 12;
    draw_segment(px(100), px(50), px(112), px(50));  // 11 splats, 100.545 .. 111.454
    std::set<std::pair<int, int>> row;
    for (int x = 100; x <= 112; ++x) row.insert({x, 50});
    EXPECT_EQ(touched(), row);

    draw_target = filled_frame(128);
    draw_segment(px(100), px(50), px(100), px(60));  // 50.455 .. 59.545
    std::set<std::pair<int, int>> column;
    for (int y = 50; y <= 60; ++y) column.insert({100, y});
    EXPECT_EQ(touched(), column);

    // The same placement, splat by splat.
    Frame drawn = draw_target;
    draw_target = filled_frame(128);
    int32_t sy = px(10) / 11;
    for (int k = 0; k < 11; ++k) splat(px(100), px(50) + sy / 2 + k * sy);
    EXPECT_EQ(frame_contents(draw_target), frame_contents(drawn));
}

TEST_F(Ribbon, ZeroLengthSegmentIsOneSplatAtItsPoint) {
    splat_amount = 12;
    draw_segment(px(100.5), px(50.5), px(100.5), px(50.5));
    EXPECT_EQ(delta(100, 50), 3);
    EXPECT_EQ(delta(101, 50), 3);
    EXPECT_EQ(delta(100, 51), 3);
    EXPECT_EQ(delta(101, 51), 3);
    EXPECT_EQ(touched().size(), 4u);
}

TEST_F(Ribbon, OppositeAmountsUndoASegment) {
    splat_amount = 12;
    draw_segment(px(40.3), px(20.7), px(290.1), px(170.2));
    EXPECT_GT(touched().size(), 100u);
    splat_amount = -12;
    draw_segment(px(40.3), px(20.7), px(290.1), px(170.2));
    EXPECT_TRUE(touched().empty());
}

TEST_F(Ribbon, TooLongSegmentDrawsNothing) {
    splat_amount = 12;
    draw_segment(0, 0, INT32_MAX, INT32_MAX);
    EXPECT_TRUE(touched().empty());
}

TEST(SegmentEndpoints, FirstFrameAndItsDelayedNegatives) {
    const struct {
        Segment segment;
        int32_t t;
        double x0, y0, x1, y1;
        int splats;
    } cases[] = {
        {Segment::a, 23985, 95.418, 176.986, 76.114, 75.800, 103},
        {Segment::b, 23985, 45.509, 13.731, 76.114, 122.608, 113},
        {Segment::a, 23745, 20.462, 171.346, 10.039, 128.973, 44},
        {Segment::b, 23745, 139.564, 77.962, 10.039, 182.620, 151},
    };
    for (const auto& c : cases) {
        SegmentEnds e = segment_endpoints(c.segment, c.t);
        SCOPED_TRACE(c.t);
        EXPECT_NEAR(e.x0 / 65536.0, c.x0, 0.0005);
        EXPECT_NEAR(e.y0 / 65536.0, c.y0, 0.0005);
        EXPECT_NEAR(e.x1 / 65536.0, c.x1, 0.0005);
        EXPECT_NEAR(e.y1 / 65536.0, c.y1, 0.0005);
        EXPECT_EQ(segment_splat_count(e.x1 - e.x0, e.y1 - e.y0), c.splats);
    }
}

TEST(SegmentEndpoints, RoundToNearestFromExtendedPrecision) {
    // One coordinate worked through by hand: x0 of A at the first frame.
    long double u = 23985.0L / 4 / 80;
    long double exact = (sinl(u) * 150 + 160) * 65536;
    EXPECT_EQ(segment_endpoints(Segment::a, 23985).x0, static_cast<int32_t>(rintl(exact)));
    // Both segments share x1.
    for (int32_t t : {0, 23985, -5, 1000000})
        EXPECT_EQ(segment_endpoints(Segment::a, t).x1, segment_endpoints(Segment::b, t).x1);
}

TEST_F(Ribbon, UpdatesStayInsideTheirBandAndTheBorderStaysNeutral) {
    for (int32_t t = 23985; t < 23985 + 3000; ++t) ribbon_update(t);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            if (x < 10 || x > 311 || y < 10 || y > 191) {
                ASSERT_EQ(pixel(draw_target, x, y), 128) << x << "," << y;
            }
    for (int y = 10; y <= 191; ++y)
        for (int x = 10; x <= 311; ++x) {
            ASSERT_GE(pixel(draw_target, x, y), 65);
            ASSERT_LE(pixel(draw_target, x, y), 191);
        }
    EXPECT_GT(touched().size(), 10000u);
}

TEST_F(Ribbon, TimeWrapsLikeA32BitRegister) {
    // Near the ends of the counter's range the delayed time wraps instead of
    // overflowing; the sanitizer build would stop on signed overflow here.
    ribbon_update(INT32_MIN);
    ribbon_update(INT32_MIN + 239);
    ribbon_update(INT32_MAX);
    EXPECT_EQ(wrap_add(INT32_MAX, 1), INT32_MIN);
    EXPECT_EQ(wrap_sub(INT32_MIN, 240), INT32_MAX - 239);
}

}  // namespace
