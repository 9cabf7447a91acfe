#include <gtest/gtest.h>

#include <string>

#include "fast_paths.h"
#include "melt/melt.h"
#include "test_support.h"

namespace {

// Every melt test runs the pass as the program does on this machine and the
// straightforward pass on its own.
class Melt : public ::testing::TestWithParam<PathChoice> {
   protected:
    void SetUp() override {
        set_fast_paths(GetParam());
        boot_machine();
        work_frame = filled_frame(0);
        fill_video(0);
    }
    void TearDown() override { set_fast_paths(PathChoice::all); }
    static void fill_video(uint8_t v) {
        for (uint32_t i = 0; i < frame_bytes; ++i) mem_write8(video_memory.segment, static_cast<uint16_t>(i), v);
    }
};

TEST(RandomBelow, FirstResultsFromAZeroSeed) {
    random_seed = 0;
    const uint16_t expected[] = {0, 0, 2, 0, 0, 2, 0, 0, 1, 1, 0, 1};
    for (uint16_t e : expected) EXPECT_EQ(random_below(3), e);
    // Upper half of seed * n: always below n, for any 16-bit n.
    for (uint16_t n : {1, 2, 7, 65535}) EXPECT_LT(random_below(n), n);
}

TEST(RandomBelow, SeedWrapsModulo2To32) {
    random_seed = 0xFFFFFFFFu;
    random_below(3);
    EXPECT_EQ(random_seed, static_cast<uint32_t>(0xFFFFFFFFull * 134775813ull + 1));
}

TEST_P(Melt, UniformAreasClimbByTwoAndWrap) {
    const struct {
        uint8_t before, after;
    } cases[] = {{0, 2}, {100, 102}, {128, 130}, {253, 255}, {254, 0}, {255, 1}};
    for (const auto& c : cases) {
        fill_video(c.before);
        melt_pass();
        for (int y = 1; y <= 198; ++y)
            for (int x = 1; x <= 318; ++x)
                ASSERT_EQ(pixel(video_memory, x, y), c.after) << int{c.before} << " at " << x << "," << y;
    }
}

TEST_P(Melt, BorderIsNeverWrittenButFeedsItsNeighbours) {
    fill_video(7);
    for (int i = 0; i < 5; ++i) melt_pass();
    for (int x = 0; x < 320; ++x) {
        EXPECT_EQ(pixel(video_memory, x, 0), 7);
        EXPECT_EQ(pixel(video_memory, x, 199), 7);
    }
    for (int y = 0; y < 200; ++y) {
        EXPECT_EQ(pixel(video_memory, 0, y), 7);
        EXPECT_EQ(pixel(video_memory, 319, y), 7);
    }
    // The interior has climbed while the border held it back at the edge.
    EXPECT_EQ(pixel(video_memory, 160, 100), 17);
    EXPECT_LT(pixel(video_memory, 1, 100), 17);
}

TEST_P(Melt, FirstPassTakesCentreTapsFromTheGeneratorsPositions) {
    // A single marked pixel that is not a direct neighbour can only reach the
    // pixel through its centre tap: (1,1) takes (0,0), (2,1) takes (3,0) and
    // (3,1) takes (2,2).
    const struct {
        int mark_x, mark_y, x, y;
    } cases[] = {{0, 0, 1, 1}, {3, 0, 2, 1}, {2, 2, 3, 1}};
    for (const auto& c : cases) {
        fill_video(0);
        set_pixel(video_memory, c.mark_x, c.mark_y, 200);
        random_seed = 0;
        melt_pass();
        EXPECT_EQ(pixel(video_memory, c.x, c.y), (4 * 200 + 16) >> 3) << c.x;
    }
}

TEST_P(Melt, ReadsOnlyTheSnapshotAndWritesOnlyVideoMemory) {
    // A gradient that would look different if a pass read its own writes.
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) set_pixel(video_memory, x, y, static_cast<uint8_t>(x + y));
    std::vector<uint8_t> before = frame_contents(video_memory);
    random_seed = 0;
    melt_pass();
    std::vector<uint8_t> work = frame_contents(work_frame);
    for (int i = 0; i < 64000; ++i) ASSERT_EQ(work[i], before[i]);
    // Bytes beyond the picture are left alone in both.
    for (uint32_t i = 64000; i < frame_bytes; ++i) {
        ASSERT_EQ(work[i], 0);
        ASSERT_EQ(mem_read8(video_memory.segment, static_cast<uint16_t>(i)), before[i]);
    }
    // Pixel (1,1): centre tap (0,0), neighbours from the untouched snapshot.
    EXPECT_EQ(pixel(video_memory, 1, 1), (4 * 0 + 1 + 1 + 3 + 3 + 16) >> 3);
}

TEST_P(Melt, DrawsTwiceForEveryFilteredPixel) {
    random_seed = 0;
    melt_pass();
    uint32_t seed = 0;
    for (int i = 0; i < 2 * 318 * 198; ++i) seed = seed * 134775813u + 1u;
    EXPECT_EQ(random_seed, seed);
}

INSTANTIATE_TEST_SUITE_P(Paths, Melt, ::testing::Values(PathChoice::all, PathChoice::none),
                         [](const auto& info) { return std::string(fast_paths_name(info.param)); });

}  // namespace
