// The program's hot paths, straightforward and fast, measured in one run:
// one melt pass, one ribbon frame, the DAC conversion of a frame, and whole
// headless runs of ribbon frames and of melt passes. The melt pass and the
// ribbon frame are also measured as plain code on byte arrays
// (plain_steps.cpp), checked first to give the program's bytes. The ratios
// are printed after the usual table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sched.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "hosts/common/dac_convert.h"
#include "hosts/headless/headless.h"
#include "machine/cpu.h"
#include "machine/fast_paths.h"
#include "machine/frame_copy_fast.h"
#include "machine/model.h"
#include "machine/platform.h"
#include "melt/melt.h"
#include "melt/melt_fast.h"
#include "plain_steps.h"
#include "ribbon/ribbon.h"
#include "ribbon/ribbon_fast.h"

namespace {

void use_fast_paths(bool fast) { fast_paths = fast ? fastest_paths() : straightforward_paths(); }

// The processor's name as the system gives it, for the report's first line.
std::string processor_name() {
    FILE* f = std::fopen("/proc/cpuinfo", "r");
    char line[256];
    std::string name = "unknown processor";
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "model name", 10) == 0) {
            const char* colon = std::strchr(line, ':');
            if (colon != nullptr) name = std::string(colon + 2, std::strcspn(colon + 2, "\n"));
            break;
        }
    }
    if (f != nullptr) std::fclose(f);
    return name;
}

// Leaves the machine as the program left it after `frames` ribbon frames:
// the ribbon picture shown and in the work frame, the generator unseeded.
void show_ribbon_picture(uint64_t frames) {
    use_fast_paths(true);
    HeadlessRun run;
    run.keys = {{frames, key_esc}};
    run.frame_limit = frames;
    run_headless(run);
}

void as_run_melt_pass() { melt_pass(); }

const char* as_run_melt_target() { return cpu_has(VectorUnit::avx512) ? ">= 30x" : ">= 20x"; }

const char* as_run_melt_name() {
    const FastPaths fastest = fastest_paths();
    return fastest.melt_pass == melt_pass_avx512 ? "avx512"
           : fastest.melt_pass == melt_pass_avx2 ? "avx2"
           : fastest.melt_pass == melt_pass_sse2 ? "sse2"
                                                 : "straightforward";
}

template <void (*pass)()>
void melt_pass_bench(benchmark::State& state) {
    show_ribbon_picture(1000);
    use_fast_paths(true);
    for (auto _ : state) {
        pass();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * melt_rows * melt_row_pixels);
}

// The cost of a ribbon frame depends on the time (the segments' lengths), so
// every ribbon benchmark goes round the same 8192 frames from where the
// picture was made, whatever number of iterations it runs.
constexpr uint32_t ribbon_round = 8192;

int32_t ribbon_frame_time(int32_t start, uint64_t iteration) {
    return wrap_add(start, static_cast<int32_t>(1 + iteration % ribbon_round));
}

// One frame as the driver runs it: the drawing, then the copy to the screen.
template <bool fast>
void ribbon_frame_bench(benchmark::State& state) {
    show_ribbon_picture(1000);
    use_fast_paths(fast);
    const int32_t start = ribbon_time;
    uint64_t iteration = 0;
    for (auto _ : state) {
        const int32_t t = ribbon_frame_time(start, iteration++);
        ribbon_update(t);
        copy_frame(draw_target, video_memory);
        benchmark::ClobberMemory();
    }
    use_fast_paths(true);
}

// The drawing alone, as the program runs it.
template <bool fast>
void ribbon_draw_bench(benchmark::State& state) {
    show_ribbon_picture(1000);
    use_fast_paths(fast);
    const int32_t start = ribbon_time;
    uint64_t iteration = 0;
    for (auto _ : state) {
        const int32_t t = ribbon_frame_time(start, iteration++);
        ribbon_update(t);
        benchmark::ClobberMemory();
    }
    use_fast_paths(true);
}

// The plain versions start from the same picture as the program's.
PlainMachine plain;

void load_plain_machine() {
    show_ribbon_picture(1000);
    std::memcpy(plain.work, mem_segment_bytes(work_frame.segment), frame_bytes);
    std::memcpy(plain.video, mem_segment_bytes(video_memory.segment), frame_bytes);
    plain.seed = random_seed;
}

void plain_ribbon_frame_bench(benchmark::State& state) {
    load_plain_machine();
    const int32_t start = ribbon_time;
    uint64_t iteration = 0;
    for (auto _ : state) {
        const int32_t t = ribbon_frame_time(start, iteration++);
        plain_ribbon_frame(plain, t);
        benchmark::ClobberMemory();
    }
}

void plain_melt_pass_bench(benchmark::State& state) {
    load_plain_machine();
    for (auto _ : state) {
        plain_melt_pass(plain);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * melt_rows * melt_row_pixels);
}

// The comparison with the plain code is fair only if it does the same work:
// frames and passes from the same start must give the same bytes.
bool plain_matches_program() {
    load_plain_machine();
    use_fast_paths(true);
    int32_t t = ribbon_time;
    for (int i = 0; i < 500; ++i) {
        t = wrap_add(t, 1);
        plain_ribbon_frame(plain, t);
        ribbon_update(t);
        copy_frame(draw_target, video_memory);
    }
    bool same = std::memcmp(plain.work, mem_segment_bytes(work_frame.segment), frame_bytes) == 0 &&
                std::memcmp(plain.video, mem_segment_bytes(video_memory.segment), frame_bytes) == 0;
    random_seed = plain.seed = 0x2468ACE1u;
    for (int i = 0; i < 50; ++i) {
        plain_melt_pass(plain);
        melt_pass();
    }
    return same && plain.seed == random_seed &&
           std::memcmp(plain.work, mem_segment_bytes(work_frame.segment), frame_bytes) == 0 &&
           std::memcmp(plain.video, mem_segment_bytes(video_memory.segment), frame_bytes) == 0;
}

// The copy alone, the larger part of the straightforward frame.
template <void (*copy)(Frame, Frame)>
void frame_copy_bench(benchmark::State& state) {
    show_ribbon_picture(1000);
    for (auto _ : state) {
        copy(draw_target, video_memory);
        benchmark::ClobberMemory();
    }
}

void dac_convert_bench(benchmark::State& state) {
    show_ribbon_picture(1000);
    std::vector<uint32_t> out(picture_bytes);
    uint32_t table[256];
    for (auto _ : state) {
        build_dac_table(machine_dac, table);
        convert_picture(machine_video(), table, out.data(), screen_width);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// A whole run from boot, as the capture tool makes it: `ribbon` frames, then
// `melt` passes, then the host ends the run.
template <bool fast>
void headless_run_bench(benchmark::State& state) {
    const uint64_t ribbon = static_cast<uint64_t>(state.range(0));
    const uint64_t melt = static_cast<uint64_t>(state.range(1));
    HeadlessRun run;
    run.keys = {{ribbon, key_esc}};
    run.frame_limit = ribbon + melt;
    for (auto _ : state) {
        use_fast_paths(fast);
        HeadlessResult result = run_headless(run);
        benchmark::DoNotOptimize(result.video.data());
    }
    use_fast_paths(true);
}

// Collects each benchmark's time per iteration, for the ratios: the fastest
// and the median of the repetitions (the one run without repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
   public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const double time = run.GetAdjustedRealTime() * unit_seconds(run.time_unit);
            if (run.run_type != Run::RT_Aggregate) {
                fastest[run.benchmark_name()] = median[run.benchmark_name()] = time;
            } else if (run.aggregate_name == "fastest") {
                fastest[run.run_name.str()] = time;
            } else if (run.aggregate_name == "median") {
                median[run.run_name.str()] = time;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> fastest, median;

   private:
    static double unit_seconds(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond: return 1e-9;
            case benchmark::kMicrosecond: return 1e-6;
            case benchmark::kMillisecond: return 1e-3;
            default: return 1.0;
        }
    }
};

// The time of the fastest repetition, besides the usual mean, median and
// spread: on a shared machine other work only ever adds time.
benchmark::internal::Benchmark* with_fastest(benchmark::internal::Benchmark* b) {
    return b->ComputeStatistics("fastest", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

// Unless told otherwise: nine repetitions of 0.1 s each, interleaved at
// random with the other benchmarks' so that the versions compared see the
// same load, and only their summaries shown.
std::vector<char*> with_default_flags(int argc, char** argv) {
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char repetitions[] = "--benchmark_repetitions=9";
    static char min_time[] = "--benchmark_min_time=0.1";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    std::vector<char*> args{argv[0], interleave, repetitions, min_time, aggregates};
    args.insert(args.end(), argv + 1, argv + argc);  // given flags come later and win
    args.push_back(nullptr);
    return args;
}

struct Comparison {
    const char* what;
    std::string reference, fast;
    const char* target;
};

}  // namespace

int main(int argc, char** argv) {
    using benchmark::RegisterBenchmark;
    with_fastest(RegisterBenchmark("MeltPass/plain", plain_melt_pass_bench))->Unit(benchmark::kMicrosecond);
    with_fastest(RegisterBenchmark("MeltPass/reference", melt_pass_bench<melt_pass_reference>))->Unit(benchmark::kMicrosecond);
    with_fastest(RegisterBenchmark("MeltPass/sse2", melt_pass_bench<melt_pass_sse2>))->Unit(benchmark::kMicrosecond);
    if (cpu_has(VectorUnit::avx2))
        with_fastest(RegisterBenchmark("MeltPass/avx2", melt_pass_bench<melt_pass_avx2>))->Unit(benchmark::kMicrosecond);
    if (cpu_has(VectorUnit::avx512))
        with_fastest(RegisterBenchmark("MeltPass/avx512", melt_pass_bench<melt_pass_avx512>))->Unit(benchmark::kMicrosecond);
    with_fastest(RegisterBenchmark("MeltPass/fast", melt_pass_bench<as_run_melt_pass>))->Unit(benchmark::kMicrosecond);
    with_fastest(RegisterBenchmark("RibbonFrame/plain", plain_ribbon_frame_bench))->Unit(benchmark::kMicrosecond);
    with_fastest(RegisterBenchmark("RibbonFrame/reference", ribbon_frame_bench<false>))->Unit(benchmark::kMicrosecond);
    with_fastest(RegisterBenchmark("RibbonFrame/fast", ribbon_frame_bench<true>))->Unit(benchmark::kMicrosecond);
    with_fastest(RegisterBenchmark("RibbonDraw/reference", ribbon_draw_bench<false>))->Unit(benchmark::kMicrosecond);
    with_fastest(RegisterBenchmark("RibbonDraw/fast", ribbon_draw_bench<true>))->Unit(benchmark::kMicrosecond);
    with_fastest(RegisterBenchmark("FrameCopy/reference", frame_copy_bench<copy_frame_reference>))->Unit(benchmark::kMicrosecond);
    with_fastest(RegisterBenchmark("FrameCopy/fast", frame_copy_bench<copy_frame_fast>))->Unit(benchmark::kMicrosecond);
    with_fastest(RegisterBenchmark("DacConvert", dac_convert_bench))->Unit(benchmark::kMicrosecond);
    with_fastest(RegisterBenchmark("HeadlessRun/reference", headless_run_bench<false>))
        ->Args({1000, 0})->Args({1, 1000})->Unit(benchmark::kMillisecond);
    with_fastest(RegisterBenchmark("HeadlessRun/fast", headless_run_bench<true>))
        ->Args({1000, 0})->Args({1, 1000})->Unit(benchmark::kMillisecond);

    // The program makes its "tst.log" in the current directory: keep it in a
    // scratch directory of its own.
    char scratch[] = "/tmp/ribbonmelt-bench-XXXXXX";
    if (mkdtemp(scratch) == nullptr || chdir(scratch) != 0) {
        std::perror("ribbonmelt_bench: scratch directory");
        return 1;
    }

    // Which paths this processor has, first, so that every report says it.
    std::printf("Processor: %s; vector units: %s; the melt pass as run: %s\n", processor_name().c_str(),
                vector_units_summary().c_str(), as_run_melt_name());
    std::fflush(stdout);

    if (!plain_matches_program()) {
        std::fprintf(stderr, "ribbonmelt_bench: the plain steps do not give the program's bytes\n");
        return 1;
    }

    std::vector<char*> args = with_default_flags(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::remove("tst.log");
    rmdir(scratch);

    const Comparison comparisons[] = {
        {"melt pass, plain code against as run", "MeltPass/plain", "MeltPass/fast", as_run_melt_target()},
        {"melt pass, plain code against avx2", "MeltPass/plain", "MeltPass/avx2", ">= 20x"},
        {"ribbon frame, plain code against as run", "RibbonFrame/plain", "RibbonFrame/fast", ">= 4x"},
        {"melt pass (sse2)", "MeltPass/reference", "MeltPass/sse2", ""},
        {"melt pass (avx2)", "MeltPass/reference", "MeltPass/avx2", ""},
        {"melt pass (avx512)", "MeltPass/reference", "MeltPass/avx512", ""},
        {"melt pass (as run)", "MeltPass/reference", "MeltPass/fast", ""},
        {"ribbon frame", "RibbonFrame/reference", "RibbonFrame/fast", ""},
        {"  of which the drawing", "RibbonDraw/reference", "RibbonDraw/fast", ""},
        {"  of which the frame copy", "FrameCopy/reference", "FrameCopy/fast", ""},
        {"headless run, 1000 ribbon frames", "HeadlessRun/reference/1000/0", "HeadlessRun/fast/1000/0", ""},
        {"headless run, 1 ribbon frame + 1000 melt passes", "HeadlessRun/reference/1/1000",
         "HeadlessRun/fast/1/1000", ""},
    };
    cpu_set_t allowed;
    int usable = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    std::printf("\nStraightforward against fast, on %d of %u processors (fastest repetitions; ratio of the\n"
                "medians beside):\n",
                usable, std::thread::hardware_concurrency());
    std::printf("  %-48s %14s %14s %9s %9s  %s\n", "", "reference", "fast", "ratio", "medians", "target");
    for (const Comparison& c : comparisons) {
        auto r = reporter.fastest.find(c.reference);
        auto f = reporter.fastest.find(c.fast);
        if (r == reporter.fastest.end() || f == reporter.fastest.end()) continue;
        std::printf("  %-48s %11.2f us %11.2f us %8.1fx %8.1fx  %s\n", c.what, r->second * 1e6, f->second * 1e6,
                    r->second / f->second, reporter.median[c.reference] / reporter.median[c.fast], c.target);
    }
    if (auto d = reporter.fastest.find("DacConvert"); d != reporter.fastest.end())
        std::printf("  %-48s %14s %11.2f us %29s\n", "DAC conversion (one version)", "", d->second * 1e6, "< 50 us");
    return 0;
}
