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
    print_vector_units();
    if (!runs_here(paths))
        GTEST_SKIP() << "this processor has no " << vector_unit_name(widest_unit_of(paths));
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
                                                              PathChoice::reference_ribbon,
                                                              PathChoice::up_to_avx2, PathChoice::up_to_sse2)),
                         case_name);

// Scripts whose keys all have no effect must show what a run without them
// shows: this ties the recorded digests to each other, so that a table
// regenerated from a build that reacts to an ignored key cannot pass.
TEST(Golden, IgnoredKeysShowWhatARunWithoutThemShows) {
    const struct {
        const char* script;  // a golden script
        const char* plain;   // the keys of it that have an effect
    } pairs[] = {
        {"ignored_keys", "400:esc,600:esc"},
        {"plus_and_minus_held", "2000:esc,2100:esc"},
        {"space_resumed_by_a_letter", "700:esc,900:esc"},
        {"space_resumed_by_esc", "700:esc,900:esc"},
        {"space_resumed_by_space", "700:esc,900:esc"},
        {"space_with_keys_waiting", "301:esc,900:esc"},
        {"space_in_melt_resumed_by_esc", "400:esc,900:esc"},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.script);
        const GoldenScript* with_keys = nullptr;
        for (const GoldenScript& g : golden_scripts)
            if (std::string(g.name) == p.script) with_keys = &g;
        ASSERT_NE(with_keys, nullptr);
        GoldenScript without = *with_keys;
        without.keys = p.plain;
        GoldenDigest a, b;
        std::string error;
        ASSERT_TRUE(run_golden_script(*with_keys, &a, &error)) << error;
        ASSERT_TRUE(run_golden_script(without, &b, &error)) << error;
        EXPECT_EQ(a.frames, b.frames);
        EXPECT_EQ(a.frames_hash, b.frames_hash);
        EXPECT_EQ(a.video_hash, b.video_hash);
    }
}

}  // namespace
