// The progress line's real-time factor: recorded frames a second against
// the demo's 70.086, each recorded frame standing for --every frames.
#include <gtest/gtest.h>

#include "tools/capture/progress.h"

namespace {

TEST(Progress, RealTimeFactorCountsTheDemoFramesEachRecordedFrameStandsFor) {
    const struct {
        double rate;
        uint64_t every;
        double factor;
    } cases[] = {
        {70.086, 1, 1.0},      // as fast as it plays
        {3504.3, 1, 50.0},     // the melt minute's GIF in 1.2 s
        {700.86, 1, 10.0},
        {70.086, 4, 4.0},      // every 4th frame: a quarter of the frames for the same time
        {23.362, 3, 1.0},
        {0.0, 1, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(progress_real_time(c.rate, c.every), c.factor, 1e-9)
            << c.rate << " frames/s, every " << c.every;
}

}  // namespace
