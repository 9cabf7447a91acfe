// ribbonmelt-x87-sweep: every endpoint and splat count of the ribbon phase
// over a stretch of times, and the DAC levels, as this build's arithmetic
// gives them. Built twice: with the host build's long double functions, and
// with the DOS build's coprocessor instructions (FSIN, FCOS, FSQRT, FYL2X,
// F2XM1, FISTP) run on this machine's own x87. The second writes its figures,
// the first reads them and reports every difference.
//
//   ribbonmelt-x87-sweep emit FIRST LAST      figures to standard output
//   ribbonmelt-x87-sweep compare FIRST LAST   figures from standard input
//   ribbonmelt-x87-sweep sines FIRST LAST     (coprocessor build) how often
//                                             FSIN and FCOS differ from sinl
//                                             and cosl on the curves' arguments
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hosts/headless/headless.h"
#include "machine/x87.h"
#include "ribbon/ribbon.h"

namespace {

// One time's figures: A and B, x0 y0 x1 y1 and the splat count each.
struct Figures {
    int32_t ends[2][4];
    int16_t count[2];
};

Figures figures_at(int32_t t) {
    Figures f{};
    for (int s = 0; s < 2; ++s) {
        SegmentEnds e = segment_endpoints(s == 0 ? Segment::a : Segment::b, t);
        f.ends[s][0] = e.x0;
        f.ends[s][1] = e.y0;
        f.ends[s][2] = e.x1;
        f.ends[s][3] = e.y1;
        f.count[s] = segment_splat_count(wrap_sub(e.x1, e.x0), wrap_sub(e.y1, e.y0));
    }
    return f;
}

void dac_levels(uint8_t out[768]) {
    HeadlessRun run;
    run.frame_limit = 1;
    HeadlessResult result = run_headless(run);
    std::memcpy(out, result.dac, 768);
}

bool read_all(void* data, size_t n) { return std::fread(data, 1, n, stdin) == n; }

int emit(int32_t first, int32_t last) {
    uint8_t dac[768];
    dac_levels(dac);
    std::fwrite(dac, 1, sizeof dac, stdout);
    constexpr int batch = 4096;
    static Figures out[batch];
    int n = 0;
    for (int64_t t = first; t <= last; ++t) {
        out[n++] = figures_at(static_cast<int32_t>(t));
        if (n == batch || t == last) {
            if (std::fwrite(out, sizeof out[0], n, stdout) != static_cast<size_t>(n)) return 1;
            n = 0;
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

const char* const field_names[4] = {"x0", "y0", "x1", "y1"};

int compare(int32_t first, int32_t last) {
    uint8_t theirs[768], ours[768];
    if (!read_all(theirs, sizeof theirs)) {
        std::fprintf(stderr, "no DAC levels on standard input\n");
        return 1;
    }
    dac_levels(ours);
    int dac_differences = 0;
    for (int i = 0; i < 768; ++i)
        if (theirs[i] != ours[i]) {
            if (dac_differences++ < 5)
                std::printf("DAC entry %d component %d: coprocessor %u, host build %u\n", i / 3,
                            i % 3, theirs[i], ours[i]);
        }
    uint64_t differences = 0, compared = 0;
    Figures f;
    for (int64_t t = first; t <= last; ++t) {
        if (!read_all(&f, sizeof f)) {
            std::fprintf(stderr, "figures end before t = %" PRId64 "\n", t);
            return 1;
        }
        Figures g = figures_at(static_cast<int32_t>(t));
        for (int s = 0; s < 2; ++s) {
            for (int k = 0; k < 4; ++k, ++compared)
                if (f.ends[s][k] != g.ends[s][k] && differences++ < 10)
                    std::printf("t = %" PRId64 ", %c.%s: coprocessor %" PRId32 ", host build %" PRId32 "\n",
                                t, "AB"[s], field_names[k], f.ends[s][k], g.ends[s][k]);
            ++compared;
            if (f.count[s] != g.count[s] && differences++ < 10)
                std::printf("t = %" PRId64 ", %c splat count: coprocessor %d, host build %d\n", t,
                            "AB"[s], f.count[s], g.count[s]);
        }
    }
    std::printf("t = %" PRId32 " .. %" PRId32 ": %" PRIu64 " endpoints and splat counts, %" PRIu64
                " differ; 768 DAC levels, %d differ\n",
                first, last, compared, differences, dac_differences);
    return differences == 0 && dac_differences == 0 ? 0 : 1;
}

#if defined(RIBBONMELT_X87_INSTRUCTIONS)
uint64_t mantissa(long double x) {
    uint64_t m;
    std::memcpy(&m, &x, sizeof m);
    return m;
}

// FSIN and FCOS against sinl and cosl on the curves' arguments, and what
// their differences do to the coordinates: how many round differently, how
// far the two unrounded coordinates ever lie apart, and how close any of them
// comes to a rounding tie (both in units of a Fixed16, 1/65,536 pixel). While
// the closest approach to a tie is larger than the largest difference, no
// coordinate can round differently.
int sines(int32_t first, int32_t last) {
    // The eight coordinates' curves: period, sine or cosine, amplitude and
    // centre, as the ribbon computes them.
    const struct {
        float period;
        bool cosine;
        float amplitude, centre;
    } curves[] = {{80, false, 150, 160}, {50, true, 90, 100}, {60, false, 150, 160},
                  {100, false, 90, 100}, {82, false, 150, 160}, {58, true, 90, 100},
                  {60, false, 150, 160}, {66, false, 90, 100}};
    uint64_t evaluated = 0, differing = 0, rounded_apart = 0;
    long double worst_sine = 0, worst_coordinate = 0, closest_tie = 1;
    int64_t first_apart = 0, closest_t = 0;
    for (int64_t t = first; t <= last; ++t)
        for (const auto& c : curves) {
            long double u = static_cast<long double>(t) / 4.0f / c.period;
            long double mine = c.cosine ? x87_cos(u) : x87_sin(u);
            long double libm = c.cosine ? cosl(u) : sinl(u);
            long double v_mine = (mine * c.amplitude + c.centre) * 65536.0f;
            long double v_libm = (libm * c.amplitude + c.centre) * 65536.0f;
            ++evaluated;
            long double tie = std::fabs(v_libm - std::floor(v_libm) - 0.5L);
            if (tie < closest_tie) {
                closest_tie = tie;
                closest_t = t;
            }
            if (mine == libm) continue;
            ++differing;
            worst_sine = std::fmax(worst_sine, std::fabs(mine - libm));
            worst_coordinate = std::fmax(worst_coordinate, std::fabs(v_mine - v_libm));
            if (x87_store_int32(v_mine) != x87_store_int32(v_libm) && rounded_apart++ == 0)
                first_apart = t;
        }
    std::printf("t = %" PRId32 " .. %" PRId32 ": %" PRIu64 " sines and cosines, %" PRIu64
                " differ from sinl/cosl, by at most %.3Lg (%.0Lf units of 2^-64)\n",
                first, last, evaluated, differing, worst_sine, std::ldexp(worst_sine, 64));
    std::printf("coordinates: at most %.3Lg apart before rounding; closest to a tie %.3Lg (t = %" PRId64
                "); %" PRIu64 " round differently",
                worst_coordinate, closest_tie, closest_t, rounded_apart);
    if (rounded_apart != 0) std::printf(", the first at t = %" PRId64, first_apart);
    std::printf("\nsin 150: FSIN mantissa %016" PRIx64 ", sinl %016" PRIx64 "\n",
                mantissa(x87_sin(150.0L)), mantissa(sinl(150.0L)));
    return rounded_apart == 0 ? 0 : 1;
}
#endif

bool parse_time(const char* s, int32_t* t) {
    char* end;
    long long v = std::strtoll(s, &end, 10);
    if (*s == 0 || *end != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    *t = static_cast<int32_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int32_t first, last;
    if (argc != 4 || !parse_time(argv[2], &first) || !parse_time(argv[3], &last) || first > last) {
        std::fprintf(stderr, "usage: ribbonmelt-x87-sweep emit|compare|sines FIRST LAST\n");
        return 2;
    }
    if (std::strcmp(argv[1], "emit") == 0) return emit(first, last);
    if (std::strcmp(argv[1], "compare") == 0) return compare(first, last);
#if defined(RIBBONMELT_X87_INSTRUCTIONS)
    if (std::strcmp(argv[1], "sines") == 0) return sines(first, last);
#endif
    std::fprintf(stderr, "ribbonmelt-x87-sweep: unknown mode %s\n", argv[1]);
    return 2;
}
