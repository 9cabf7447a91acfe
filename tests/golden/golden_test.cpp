// Every golden script, run through the headless host as the capture tool runs
// it, must show exactly what the golden table recorded: with the fast paths,
// with the straightforward code throughout, and with the straightforward melt
// and ribbon each on their own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>

#include "fast_paths.h"
#include "golden_scripts.h"
#include "golden_table.h"

namespace {

static_assert(std::size(golden_table) == std::size(golden_scripts),
              "the golden table is out of date: regenerate it (see its first lines)");

using GoldenCase = std::tuple<size_t, PathChoice>;

class Golden : public ::testing::TestWithParam<GoldenCase> {
   protected:
    void TearDown() override { set_fast_paths(PathChoice::all); }
};

TEST_P(Golden, ShowsWhatWasRecorded) {
    const auto [index, paths] = GetParam();
    const GoldenScript& script = golden_scripts[index];
    const GoldenDigest& want = golden_table[index].digest;
    ASSERT_STREQ(golden_table[index].name, script.name) << "regenerate the golden table";
#ifdef RIBBONMELT_GOLDEN_SHORT_RUNS
    if (script.long_run) GTEST_SKIP() << "the sanitizer build runs the shorter long run instead";
#endif
    set_fast_paths(paths);
    GoldenDigest got;
    std::string error;
    ASSERT_TRUE(run_golden_script(script, &got, &error)) << error;
    EXPECT_EQ(got.exit_code, want.exit_code);
    EXPECT_EQ(got.ended_by_host, want.ended_by_host);
    EXPECT_EQ(got.frames, want.frames);
    EXPECT_EQ(got.frames_hash, want.frames_hash) << std::hex << "0x" << got.frames_hash;
    EXPECT_EQ(got.video_hash, want.video_hash) << std::hex << "0x" << got.video_hash;
    EXPECT_EQ(got.dac_hash, want.dac_hash) << std::hex << "0x" << got.dac_hash;
    EXPECT_EQ(got.shown_mode, want.shown_mode);
    EXPECT_EQ(got.final_mode, want.final_mode);
}

std::string case_name(const ::testing::TestParamInfo<GoldenCase>& info) {
    return std::string(golden_scripts[std::get<0>(info.param)].name) + "_" +
           fast_paths_name(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Scripts, Golden,
                         ::testing::Combine(::testing::Range(size_t{0}, std::size(golden_scripts)),
                                            ::testing::Values(PathChoice::all, PathChoice::none,
                                                              PathChoice::reference_melt,
                                                              PathChoice::reference_ribbon)),
                         case_name);

// Scripts whose keys all have no effect must show what a run without them
// shows: this ties the recorded digests to each other, so that a table
// regenerated from a build that reacts to an ignored key cannot pass.
TEST(Golden, IgnoredKeysShowWhatARunWithoutThemShows) {
    const struct {
        GoldenScript with_keys, without;
    } pairs[] = {
        {{"ignored", "100:00,150:plus,200:minus,210:plus,250:a,300:z,350:enter,360:7,400:esc,"
                     "450:plus,460:minus,500:00,550:q,600:esc", 0, 600, true, false},
         {"plain", "400:esc,600:esc", 0, 600, true, false}},
        {{"resumed by a letter", "300:space,400:a,700:esc,900:esc", 0, 600, true, false},
         {"plain", "700:esc,900:esc", 0, 600, true, false}},
        {{"resumed by esc", "300:space,400:esc,700:esc,900:esc", 0, 600, true, false},
         {"plain", "700:esc,900:esc", 0, 600, true, false}},
        {{"keys waiting", "300:space,300:esc,300:esc,700:space,700:esc,700:b,900:esc", 0, 600, true,
          false},
         {"plain", "301:esc,900:esc", 0, 600, true, false}},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.with_keys.name);
        GoldenDigest a, b;
        std::string error;
        ASSERT_TRUE(run_golden_script(p.with_keys, &a, &error)) << error;
        ASSERT_TRUE(run_golden_script(p.without, &b, &error)) << error;
        EXPECT_EQ(a.frames, b.frames);
        EXPECT_EQ(a.frames_hash, b.frames_hash);
        EXPECT_EQ(a.video_hash, b.video_hash);
    }
}

}  // namespace
