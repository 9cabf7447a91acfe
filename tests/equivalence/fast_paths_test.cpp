// The fast melt pass, ribbon frame, frame copy and DAC conversion against
// the straightforward versions they replace: the same bytes, the same
// generator state, over many passes and frames.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hosts/common/dac_convert.h"
#include "hosts/headless/headless.h"
#include "machine/cpu.h"
#include "machine/fast_paths.h"
#include "machine/frame_copy_fast.h"
#include "melt/melt.h"
#include "melt/melt_fast.h"
#include "melt/undecided_draws.h"
#include "ribbon/ribbon.h"
#include "ribbon/ribbon_fast.h"
#include "fast_paths.h"
#include "test_support.h"

namespace {

// Unoptimised and sanitizer builds run the references many times slower;
// there the loops are shortened so the suite stays quick.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
constexpr int slow_build_divisor = 10;
#else
constexpr int slow_build_divisor = 1;
#endif
constexpr int scaled(int n) { return n / slow_build_divisor > 0 ? n / slow_build_divisor : 1; }

uint8_t* frame_bytes_of(Frame f) { return mem_segment_bytes(f.segment); }


// What a melt pass can touch: video memory, the work frame and the seed.
struct MeltState {
    std::vector<uint8_t> video, work;
    uint32_t seed;
};

MeltState save_melt_state() {
    const uint8_t* v = frame_bytes_of(video_memory);
    const uint8_t* w = frame_bytes_of(work_frame);
    return MeltState{{v, v + frame_bytes}, {w, w + frame_bytes}, random_seed};
}

void restore_melt_state(const MeltState& s) {
    std::memcpy(frame_bytes_of(video_memory), s.video.data(), frame_bytes);
    std::memcpy(frame_bytes_of(work_frame), s.work.data(), frame_bytes);
    random_seed = s.seed;
}

// Index of the first differing byte, or -1.
long first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    return -1;
}

struct MeltVariant {
    const char* name;
    void (*pass)();
};

// Every pass this processor can run; the others are named as skipped, once.
std::vector<MeltVariant> melt_variants() {
    print_vector_units();
    std::vector<MeltVariant> v{{"sse2", melt_pass_sse2}, {"fastest", fastest_paths().melt_pass}};
    if (cpu_has(VectorUnit::avx2)) v.push_back({"avx2", melt_pass_avx2});
    if (cpu_has(VectorUnit::avx512)) v.push_back({"avx512", melt_pass_avx512});
    return v;
}

// Runs `passes` passes from the current state with the reference and with
// each variant, comparing everything after every pass; the state moves on
// with the reference's result.
void expect_melt_passes_match(int passes, const std::string& what) {
    for (int p = 0; p < passes; ++p) {
        const MeltState before = save_melt_state();
        melt_pass_reference();
        const MeltState expected = save_melt_state();
        for (const MeltVariant& variant : melt_variants()) {
            restore_melt_state(before);
            variant.pass();
            const MeltState got = save_melt_state();
            ASSERT_EQ(got.seed, expected.seed) << what << ", pass " << p << ", " << variant.name;
            ASSERT_EQ(first_difference(got.video, expected.video), -1) << what << ", pass " << p << ", " << variant.name;
            ASSERT_EQ(first_difference(got.work, expected.work), -1) << what << ", pass " << p << ", " << variant.name;
        }
        restore_melt_state(expected);
    }
}

TEST(GeneratorJump, EqualsSteppingTheGenerator) {
    std::mt19937 random(7);
    for (uint32_t k : {0u, 1u, 2u, 3u, 31u, 32u, 636u, 1000u, melt_pass_draws}) {
        uint32_t seed = static_cast<uint32_t>(random());
        random_seed = seed;
        for (uint32_t i = 0; i < k; ++i) random_below(3);
        EXPECT_EQ(apply_jump(generator_jump(k), seed), random_seed) << k;
    }
}

TEST(GeneratorDistance, CountsTheStepsFromOneSeedToAnother) {
    std::mt19937 random(11);
    for (uint32_t steps : {0u, 1u, 2u, 3u, 636u, melt_pass_draws, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
        for (int n = 0; n < 4; ++n) {
            const uint32_t from = n == 0 ? 0u : static_cast<uint32_t>(random());
            EXPECT_EQ(generator_distance(from, apply_jump(generator_jump(steps), from)), steps) << from;
        }
    }
    for (int n = 0; n < 1000; ++n) {
        const uint32_t from = static_cast<uint32_t>(random()), steps = static_cast<uint32_t>(random());
        EXPECT_EQ(generator_distance(from, apply_jump(generator_jump(steps), from)), steps) << from;
    }
}

// The draws the AVX2 pass redoes must be exactly those whose high half, or
// the high half of the draw less one, does not give random_below(3).
TEST(UndecidedDraws, AreTheDrawsTheHighHalvesGetWrong) {
    auto check = [](uint32_t d) {
        const uint16_t truth = static_cast<uint16_t>((uint64_t{d} * 3) >> 32);
        const bool wrong = below_three_by_high_half(d) != truth || below_three_by_high_half(d - 1) != truth;
        ASSERT_EQ(is_undecided(d), wrong) << std::hex << d;
    };
    for (uint32_t edge : {0u, first_threshold, 0x55560000u, second_threshold, 0xAAAB0000u})
        for (uint32_t d = edge - 70000; d != edge + 70000; ++d) check(d);
    std::mt19937 random(3);
    for (int n = 0; n < 1000000; ++n) check(static_cast<uint32_t>(random()));
    uint32_t count = 0;
    for (DrawRange r : undecided_draws) count += r.last - r.first + 1;
    EXPECT_EQ(count, 65538u);
}

TEST(FastMelt, MatchesTheReferenceOnRandomPictures) {
    boot_machine();
    work_frame = filled_frame(0);
    std::mt19937 random(12345);
    // Seeds at the edges of the generator's range and of the draws' steps.
    const uint32_t seeds[] = {0u, 0xFFFFFFFFu, 1431655765u, 1431655766u, 2863311530u, 2863311531u};
    const int pictures = scaled(60);
    for (int n = 0; n < pictures; ++n) {
        // Whole segments, the bytes beyond the picture included: a pass must
        // leave those alone in both.
        for (uint32_t i = 0; i < frame_bytes; ++i) {
            frame_bytes_of(video_memory)[i] = static_cast<uint8_t>(random());
            frame_bytes_of(work_frame)[i] = static_cast<uint8_t>(random());
        }
        random_seed = n < 6 ? seeds[n] : static_cast<uint32_t>(random());
        expect_melt_passes_match(scaled(40), "random picture " + std::to_string(n));
    }
}

uint32_t inverse(uint32_t odd) {
    uint32_t x = odd;  // correct to 3 bits; each step doubles them
    for (int i = 0; i < 5; ++i) x *= 2 - odd * x;
    return x;
}

TEST(FastMelt, DrawsExactlyOnTheThresholds) {
    // Seeds chosen so that one given draw of the pass lands exactly on, or
    // just below, a seed where random_below(3) steps up, or on 0 or the
    // largest seed, or at the ends of the stretches the AVX2 and AVX-512
    // passes redo: at the start and end of blocks (of 16, 32 and 64 pixels)
    // and rows, of parts of blocks, and at the end of the pass.
    boot_machine();
    work_frame = filled_frame(0);
    std::mt19937 random(2024);
    const uint32_t draws[] = {1, 2, 15, 16, 17, 29, 30, 31, 32, 33, 61, 62, 63, 64, 65, 125, 126, 127, 128,
                              129, 255, 256, 257, 511, 512, 513, 571, 572, 573, 575, 576,
                              604, 605, 620, 621, 635, 636, 637, 638, 1272, melt_pass_draws - 1, melt_pass_draws};
    // The thresholds, and the ends of the stretches of draws whose high half
    // does not decide.
    const uint32_t targets[] = {1431655765u, 1431655766u, 2863311530u, 2863311531u, 0u,          0xFFFFFFFFu,
                                0x5555FFFFu, 0x55560000u, 0x55560001u, 0xAAAAFFFFu, 0xAAAB0000u, 0xAAAB0001u};
    for (uint32_t k : draws) {
        for (uint32_t i = 0; i < frame_bytes; ++i) frame_bytes_of(video_memory)[i] = static_cast<uint8_t>(random());
        for (uint32_t target : targets) {
            GeneratorJump j = generator_jump(k);
            random_seed = (target - j.c) * inverse(j.a);
            ASSERT_EQ(apply_jump(j, random_seed), target);
            expect_melt_passes_match(1, "draw " + std::to_string(k) + " at " + std::to_string(target));
        }
    }
}

TEST(FastMelt, MatchesTheReferenceWhereverTheWorkFrameLies) {
    // Segments are 16 bytes apart, so the work frame lies on 32 bytes or 16
    // bytes off, whatever the machine's memory does.
    boot_machine();
    std::mt19937 random(21);
    for (uint16_t segment : {uint16_t{0x1000}, uint16_t{0x1001}, uint16_t{0x2345}, uint16_t{0x8FF0}}) {
        work_frame = Frame{segment};
        for (uint32_t i = 0; i < frame_bytes; ++i) {
            frame_bytes_of(video_memory)[i] = static_cast<uint8_t>(random());
            frame_bytes_of(work_frame)[i] = static_cast<uint8_t>(random());
        }
        random_seed = static_cast<uint32_t>(random());
        expect_melt_passes_match(3, "work frame at segment " + std::to_string(segment));
    }
}

TEST(FastMelt, WorkFrameOverlappingVideoMemoryAsTheReference) {
    boot_machine();
    std::mt19937 random(8);
    for (uint16_t segment : {uint16_t{0x9100}, uint16_t{0x9F00}, uint16_t{0xA800}}) {
        work_frame = Frame{segment};
        for (uint32_t i = 0x90000; i < 0xB0000; ++i) machine_memory[i] = static_cast<uint8_t>(random());
        std::vector<uint8_t> start(machine_memory + 0x90000, machine_memory + 0xB0000);
        random_seed = 77;
        melt_pass_reference();
        std::vector<uint8_t> expected(machine_memory + 0x90000, machine_memory + 0xB0000);
        for (const MeltVariant& variant : melt_variants()) {
            std::memcpy(machine_memory + 0x90000, start.data(), start.size());
            random_seed = 77;
            variant.pass();
            std::vector<uint8_t> got(machine_memory + 0x90000, machine_memory + 0xB0000);
            EXPECT_EQ(first_difference(got, expected), -1) << std::hex << segment << " " << variant.name;
        }
    }
}

TEST(FastMelt, MatchesTheReferenceOnRibbonPictures) {
    // The pictures the program melts: the ribbon after some frames, then
    // pass after pass of the melt from there, with the program's seed. (The
    // run ends at the poll after the first melt pass, drawn but not shown.)
    for (uint64_t frames : {1u, 1000u, 2345u}) {
        HeadlessRun run;
        run.keys = {{frames, key_esc}};
        run.frame_limit = frames;
        run_headless(run);
        expect_melt_passes_match(scaled(600), "ribbon picture after " + std::to_string(frames) + " frames");
    }
}

struct RibbonVariant {
    const char* name;
    void (*update)(int32_t t);
};

std::vector<RibbonVariant> ribbon_variants() {
    std::vector<RibbonVariant> v{{"portable", ribbon_update_fast}};
    if (cpu_has(VectorUnit::avx2)) v.push_back({"avx2", ribbon_update_avx2});
    return v;
}

// The same frames drawn by the straightforward ribbon and by each fast one,
// each into a frame of its own.
class FastRibbon : public ::testing::Test {
   protected:
    void SetUp() override {
        boot_machine();
        reference = filled_frame(128);
        for (size_t i = 0; i < ribbon_variants().size(); ++i) fast.push_back(filled_frame(128));
    }
    void expect_frames_match(int32_t first, int frames) {
        const std::vector<RibbonVariant> variants = ribbon_variants();
        int32_t t = first;
        for (int i = 0; i < frames; ++i, t = wrap_add(t, 1)) {
            draw_target = reference;
            ribbon_update_reference(t);
            int16_t reference_amount = splat_amount;
            for (size_t v = 0; v < variants.size(); ++v) {
                draw_target = fast[v];
                variants[v].update(t);
                ASSERT_EQ(splat_amount, reference_amount) << variants[v].name;
                ASSERT_EQ(std::memcmp(frame_bytes_of(reference), frame_bytes_of(fast[v]), frame_bytes), 0)
                    << "t = " << t << ", " << variants[v].name;
            }
        }
    }
    Frame reference;
    std::vector<Frame> fast;
};

TEST_F(FastRibbon, MatchesTheReferenceOnAnyPicture) {
    // Bytes the program never leaves in a frame (below 65, above 191) clamp
    // as the straightforward splat clamps them.
    std::mt19937 random(4);
    for (uint32_t i = 0; i < frame_bytes; ++i) {
        uint8_t b = static_cast<uint8_t>(random());
        mem_write8(reference.segment, static_cast<uint16_t>(i), b);
        for (Frame f : fast) mem_write8(f.segment, static_cast<uint16_t>(i), b);
    }
    expect_frames_match(wrap_add(ribbon_start_time, 1), scaled(500));
}

TEST_F(FastRibbon, MatchesTheReferenceFromTheStart) {
    expect_frames_match(wrap_add(ribbon_start_time, 1), scaled(3000));
}

TEST_F(FastRibbon, MatchesTheReferenceAcrossTheTimeWrap) {
    // The delayed negatives reach back across the wrap from INT32_MIN up.
    expect_frames_match(INT32_MAX - scaled(600), 2 * scaled(600));
}

// The fast path takes the curves from the coprocessor's FSIN and FCOS (or,
// where its arithmetic is done in software, from double precision) where
// that gives the library's coordinate. At t = 103,520,116 B's x0 is the
// first coordinate where the two round apart (5,169,307 by FSIN).
TEST(FastRibbonCoordinates, AreTheLibrarysAtEveryKindOfTime) {
    std::vector<int32_t> times = {103520116, 103520115, 103520117, 103496132, INT32_MIN, INT32_MAX, 0, -1, 1};
    for (int32_t i = 0; i < 20000; ++i) times.push_back(wrap_add(ribbon_start_time, i));
    std::mt19937 random(17);
    for (int n = 0; n < scaled(300000); ++n) times.push_back(static_cast<int32_t>(random()));
    for (int32_t t : times)
        for (Segment segment : {Segment::a, Segment::b})
            for (int k = 0; k < 4; ++k) {
                const Fixed16 want = segment_coordinate(segment, k, t);
                ASSERT_EQ(segment_coordinate_fast(segment, k, t), want)
                    << "t = " << t << ", coordinate " << k << (segment == Segment::a ? " of A" : " of B");
                ASSERT_EQ(segment_coordinate_from_double(segment, k, t), want)
                    << "from double, t = " << t << ", coordinate " << k << (segment == Segment::a ? " of A" : " of B");
            }
}

TEST(FastRibbonSplatCount, IsTheStraightforwardCount) {
    // Counts on exact rounding ties (a vertical length of m + 1/2 pixels),
    // either side of them, at the 16-bit limit, and anywhere.
    std::vector<std::pair<int32_t, int32_t>> steps = {{0, 0}, {INT32_MIN, INT32_MIN}, {INT32_MAX, 0}, {0, INT32_MIN}};
    for (int32_t m = 0; m < 40000; m += m < 400 ? 1 : 97)
        for (int32_t off : {-1, 0, 1}) {
            const int64_t dy = int64_t{m} * 65536 + 32768 + off;
            if (dy <= INT32_MAX) steps.push_back({0, static_cast<int32_t>(dy)});
            steps.push_back({static_cast<int32_t>(int64_t{m} * 78643 + off), 0});  // 1.2 * 65536 = 78643.2
        }
    std::mt19937 random(23);
    for (int n = 0; n < scaled(200000); ++n) {
        const int shift = static_cast<int>(random() % 24);
        steps.push_back({static_cast<int32_t>(random()) >> shift, static_cast<int32_t>(random()) >> shift});
    }
    for (const auto& [dx, dy] : steps)
        ASSERT_EQ(segment_splat_count_fast(dx, dy), segment_splat_count(dx, dy)) << dx << ", " << dy;
}

TEST_F(FastRibbon, MatchesTheReferenceWhenTimeJumps) {
    // Times far apart share cache slots; none may be mistaken for another.
    std::mt19937 random(99);
    for (int n = 0; n < scaled(20); ++n) expect_frames_match(static_cast<int32_t>(random()), 250);
}

TEST(FastFrameCopy, MatchesTheReference) {
    boot_machine();
    std::mt19937 random(5);
    // Separate frames, video memory, and overlapping segments both ways.
    const struct {
        uint16_t from, to;
    } cases[] = {{0x2000, 0x4000}, {0x4000, 0xA000}, {0x3000, 0x3001}, {0x3001, 0x3000}, {0x5000, 0x5000}};
    for (const auto& c : cases) {
        std::vector<uint8_t> start(machine_memory_bytes);
        for (uint8_t& b : start) b = static_cast<uint8_t>(random());
        std::memcpy(machine_memory, start.data(), machine_memory_bytes);
        copy_frame_reference(Frame{c.from}, Frame{c.to});
        std::vector<uint8_t> expected(machine_memory, machine_memory + machine_memory_bytes);
        std::memcpy(machine_memory, start.data(), machine_memory_bytes);
        copy_frame_fast(Frame{c.from}, Frame{c.to});
        std::vector<uint8_t> got(machine_memory, machine_memory + machine_memory_bytes);
        EXPECT_EQ(first_difference(got, expected), -1) << std::hex << c.from << " to " << c.to;
    }
}

// The colour a screen shows for an index: its DAC levels, each 6-bit level l
// widened to 8 bits as (l << 2) | (l >> 4), opaque.
uint32_t shown_colour(const uint8_t (*dac)[3], uint8_t index) {
    uint32_t c = 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
        uint32_t l = dac[index][k];
        c |= ((l << 2) | (l >> 4)) << (16 - 8 * k);
    }
    return c;
}

TEST(FastDacConversion, ShowsEachPixelInItsDacColour) {
    std::mt19937 random(3);
    uint8_t dac[256][3];
    std::vector<uint8_t> picture(65536);
    for (size_t pitch : {size_t{320}, size_t{333}}) {
        for (auto& e : dac)
            for (uint8_t& l : e) l = static_cast<uint8_t>(random() % 64);
        dac[7][0] = 63, dac[7][1] = 0, dac[7][2] = 1;  // 255, 0, 4
        for (uint8_t& p : picture) p = static_cast<uint8_t>(random());
        picture[0] = 7;
        uint32_t table[256];
        build_dac_table(dac, table);
        ASSERT_EQ(table[7], 0xFFFF0004u);
        // Pixels beyond 320 in a row belong to the screen, not to us.
        std::vector<uint32_t> expected(200 * pitch, 0x12345678u), got(200 * pitch, 0x12345678u);
        for (size_t y = 0; y < 200; ++y)
            for (size_t x = 0; x < 320; ++x) expected[y * pitch + x] = shown_colour(dac, picture[y * 320 + x]);
        convert_picture(picture.data(), table, got.data(), pitch);
        EXPECT_EQ(expected, got) << "pitch " << pitch;
    }
}

TEST(FastPaths, WholeRunShowsWhatTheReferenceShows) {
    HeadlessRun run;
    const uint64_t ribbon = static_cast<uint64_t>(scaled(1000)), melt = static_cast<uint64_t>(scaled(300));
    run.keys = {{ribbon, key_esc}, {ribbon + melt, key_esc}};
    run.frame_limit = ribbon + melt;  // a run that missed its Esc ends too, and fails
    auto with = [&](bool fast) {
        set_fast_paths(fast ? PathChoice::all : PathChoice::none);
        HeadlessResult r = run_headless(run);
        set_fast_paths(PathChoice::all);
        return r;
    };
    HeadlessResult reference = with(false);
    uint32_t reference_seed = random_seed;
    HeadlessResult fast = with(true);
    EXPECT_EQ(fast.exit_code, 0);
    EXPECT_FALSE(fast.ended_by_host);
    EXPECT_EQ(fast.frames, reference.frames);
    EXPECT_EQ(random_seed, reference_seed);
    EXPECT_EQ(first_difference(fast.video, reference.video), -1);
    EXPECT_EQ(std::memcmp(fast.dac, reference.dac, sizeof fast.dac), 0);
}

}  // namespace
