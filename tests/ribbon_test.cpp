#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "fast_paths.h"
#include "hosts/headless/headless.h"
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

// Endpoints worked out from t as the curves are defined: u = (t / 4) / p in
// extended precision, sin or cos, amplitude and centre, scaled to 16.16 and
// rounded to nearest.
SegmentEnds expected_endpoints(Segment segment, int32_t t) {
    auto u = [t](long double p) { return static_cast<long double>(t) / 4 / p; };
    auto x = [](long double v) { return static_cast<Fixed16>(rintl((v * 150 + 160) * 65536)); };
    auto y = [](long double v) { return static_cast<Fixed16>(rintl((v * 90 + 100) * 65536)); };
    if (segment == Segment::a)
        return {x(sinl(u(80))), y(cosl(u(50))), x(sinl(u(60))), y(sinl(u(100)))};
    return {x(sinl(u(82))), y(cosl(u(58))), x(sinl(u(60))), y(sinl(u(66)))};
}

void expect_endpoints(SegmentEnds got, SegmentEnds want) {
    EXPECT_EQ(got.x0, want.x0);
    EXPECT_EQ(got.y0, want.y0);
    EXPECT_EQ(got.x1, want.x1);
    EXPECT_EQ(got.y1, want.y1);
}

// One frame's four draws at t, done by hand with the expected endpoints.
void draw_frame_by_hand(int32_t t, int32_t old) {
    const struct {
        Segment segment;
        int32_t at;
        int16_t amount;
    } draws[] = {{Segment::a, t, 12}, {Segment::b, t, -12}, {Segment::a, old, -12}, {Segment::b, old, 12}};
    for (const auto& d : draws) {
        SegmentEnds e = expected_endpoints(d.segment, d.at);
        splat_amount = d.amount;
        draw_segment(e.x0, e.y0, e.x1, e.y1);
    }
}

TEST(SegmentEndpoints, FollowTheCurvesAtEveryKindOfTime) {
    // 1145874 and 1249378: times at which a curve's argument held in double
    // precision instead of extended would move a coordinate by one unit.
    for (int32_t t : {23985, 23745, 0, 1, -1, 1000000, 1145874, 1249378, INT32_MAX, INT32_MIN,
                      INT32_MIN + 239})
        for (Segment s : {Segment::a, Segment::b}) {
            SCOPED_TRACE(t);
            expect_endpoints(segment_endpoints(s, t), expected_endpoints(s, t));
        }
}

TEST_F(Ribbon, TimeWrapsLikeA32BitRegister) {
    // The counter raised past INT32_MAX goes on at INT32_MIN, and the delayed
    // negatives of the times just after that are drawn for the times just
    // before INT32_MAX; the sanitizer build would stop on signed overflow.
    EXPECT_EQ(wrap_add(INT32_MAX, 1), INT32_MIN);
    EXPECT_EQ(wrap_sub(INT32_MIN, 240), INT32_MAX - 239);
    const int32_t times[] = {INT32_MAX, wrap_add(INT32_MAX, 1), INT32_MIN + 5, INT32_MIN + 239,
                             INT32_MIN + 240};
    for (bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fast" : "reference");
        set_fast_paths(fast ? PathChoice::all : PathChoice::none);
        draw_target = filled_frame(128);
        for (int32_t t : times) ribbon_update(t);
        std::vector<uint8_t> drawn = frame_contents(draw_target);
        draw_target = filled_frame(128);
        for (int32_t t : times) {
            int64_t old = int64_t{t} - 240;  // 240 earlier, on a counter of 2^32 values
            if (old < INT32_MIN) old += int64_t{1} << 32;
            draw_frame_by_hand(t, static_cast<int32_t>(old));
        }
        EXPECT_EQ(frame_contents(draw_target), drawn);
        EXPECT_GT(touched().size(), 1000u);
    }
    set_fast_paths(PathChoice::all);
}

TEST(FirstFrame, IsTheFourDrawsOnTheNeutralPicture) {
    // The program's first frame as shown: 128 everywhere but where the
    // segments of t = 23985 and the negatives of t = 23745 fell; 0 beyond the
    // picture. Each draw is checked against its splat count (the steps the
    // stepper takes for that segment, worked out by hand).
    const struct {
        Segment segment;
        int32_t t;
        int splats;
    } counts[] = {{Segment::a, 23985, 103}, {Segment::b, 23985, 113}, {Segment::a, 23745, 44},
                  {Segment::b, 23745, 151}};
    for (const auto& c : counts) {
        SegmentEnds e = expected_endpoints(c.segment, c.t);
        EXPECT_EQ(segment_splat_count(e.x1 - e.x0, e.y1 - e.y0), c.splats) << c.t;
    }
    for (PathChoice paths : {PathChoice::all, PathChoice::none}) {
        SCOPED_TRACE(fast_paths_name(paths));
        set_fast_paths(paths);
        HeadlessRun run;
        run.frame_limit = 1;
        HeadlessResult shown = run_headless(run);
        set_fast_paths(PathChoice::all);
        ASSERT_EQ(shown.frames, 1u);

        boot_machine();
        draw_target = acquire_frame();
        for (uint32_t i = 0; i < picture_bytes; ++i) mem_write8(draw_target.segment, static_cast<uint16_t>(i), 128);
        draw_frame_by_hand(23985, 23745);
        EXPECT_EQ(shown.video, frame_contents(draw_target));
    }
}

}  // namespace
