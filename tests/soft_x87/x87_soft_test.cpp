// The software extended precision against the coprocessor itself: on x86-64
// long double is the 64-bit-mantissa format, computed by the x87.
#include "machine/x87_soft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

long double native(const Extended& e) { return static_cast<long double>(e); }

// Same value and, for zeros, the same sign.
::testing::AssertionResult same_bits(long double expected, long double actual) {
    if (expected == actual && std::signbit(expected) == std::signbit(actual))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hexfloat << "expected " << expected << ", got "
                                         << actual;
}

struct Operands {
    std::mt19937_64 rng{20240601};

    // Random magnitudes over 2^-40..2^40, sometimes with short mantissas
    // (so that exact results and ties occur), either sign.
    long double next() {
        uint64_t m = rng() | (uint64_t{1} << 63);
        if (rng() % 3 == 0) m &= ~((uint64_t{1} << (rng() % 64)) - 1) | (uint64_t{1} << 63);
        long double v = std::ldexp(static_cast<long double>(m), static_cast<int>(rng() % 80) - 103);
        return rng() % 2 ? -v : v;
    }
    // b close to a or to -a: subtraction with cancellation.
    long double near(long double a) {
        long double d = std::ldexp(static_cast<long double>(static_cast<int>(rng() % 2001) - 1000),
                                   -static_cast<int>(rng() % 72));
        return (rng() % 2 ? a : -a) * (1 + d);
    }
};

TEST(SoftX87, ArithmeticRoundsLikeTheCoprocessor) {
    Operands gen;
    for (int i = 0; i < 300000; ++i) {
        long double a = gen.next();
        long double b = i % 3 == 0 ? gen.near(a) : gen.next();
        if (b == 0) continue;
        Extended x(a), y(b);
        ASSERT_TRUE(same_bits(a, native(x)));
        ASSERT_TRUE(same_bits(a + b, native(x + y))) << std::hexfloat << a << " + " << b;
        ASSERT_TRUE(same_bits(a - b, native(x - y))) << std::hexfloat << a << " - " << b;
        ASSERT_TRUE(same_bits(a * b, native(x * y))) << std::hexfloat << a << " * " << b;
        ASSERT_TRUE(same_bits(a / b, native(x / y))) << std::hexfloat << a << " / " << b;
        long double m = std::fabs(a);
        ASSERT_TRUE(same_bits(sqrtl(m), native(x87_sqrt(Extended(m))))) << std::hexfloat << m;
        ASSERT_EQ(static_cast<float>(a), static_cast<float>(x)) << std::hexfloat << a;
    }
}

TEST(SoftX87, HalfwayResultsGoToEven) {
    const long double two63 = 9223372036854775808.0L;
    struct Case {
        long double a, b;
    } sums[] = {
        {two63 * 2 - 1, 0.5L},       // ...111 + 1/2: up, carrying into a new bit
        {two63 + 2, 0.5L},           // even: stays
        {two63 + 3, 0.5L},           // odd: up
        {two63 + 3, -0.5L},          // odd: up to even
        {two63, -0.25L},             // below a power of two: the finer grid
        {1.0L, -std::ldexp(1.0L, -65)},
        {1.0L, std::ldexp(1.0L, -64)},
        {1.0L, std::ldexp(3.0L, -64)},
        // Just below halfway, by bits far below the result: shifted out and
        // only sticky, yet they decide the rounding.
        {1.0L, std::ldexp(1.0L, -65) + std::ldexp(1.0L, -128)},
        {1.0L, std::ldexp(1.0L, -64) + std::ldexp(1.0L, -127)},
    };
    for (const Case& c : sums) {
        EXPECT_TRUE(same_bits(c.a + c.b, native(Extended(c.a) + Extended(c.b))));
        EXPECT_TRUE(same_bits(c.a - c.b, native(Extended(c.a) - Extended(c.b))));
    }
    // (2^32 + 1)^2 = 2^64 + 2^33 + 1 needs 65 bits: the last is a tie.
    long double f = 4294967297.0L;
    EXPECT_TRUE(same_bits(f * f, native(Extended(f) * Extended(f))));
    long double g = 4294967299.0L;
    EXPECT_TRUE(same_bits(g * g, native(Extended(g) * Extended(g))));
    EXPECT_TRUE(same_bits(0.0L, native(Extended(5) - Extended(5))));  // +0
    EXPECT_EQ(16777216.0f, static_cast<float>(Extended(16777217)));   // float tie to even
    EXPECT_EQ(16777220.0f, static_cast<float>(Extended(16777219)));
}

TEST(SoftX87, StoresToIntegersRoundToEvenAndSaturateToIndefinite) {
    struct Case {
        long double v;
        int32_t i32;
        int16_t i16;
    } cases[] = {
        {0.5L, 0, 0},           {1.5L, 2, 2},          {2.5L, 2, 2},
        {-2.5L, -2, -2},        {-0.5L, 0, 0},         {0.4999999999L, 0, 0},
        {32767.5L, 32768, INT16_MIN},                  {-32768.4L, -32768, -32768},
        {-32768.5L, -32768, -32768},                   {2147483647.5L, INT32_MIN, INT16_MIN},
        {-2147483648.5L, INT32_MIN, INT16_MIN},        {1e30L, INT32_MIN, INT16_MIN},
        {std::ldexp(1.0L, -70), 0, 0},                 {0.0L, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.i32, x87_store_int32(Extended(c.v))) << static_cast<double>(c.v);
        EXPECT_EQ(c.i16, x87_store_int16(Extended(c.v))) << static_cast<double>(c.v);
    }
}

// Where long double is binary128 (wasm), constants such as 1.2L arrive
// rounded to 113 bits and are rounded again to 64: the same value as the
// coprocessor's own constant here.
TEST(SoftX87, WideConstantsRoundToTheExtendedOnes) {
    const long double constants[] = {1.2L, 0.1L, 1.9L, 1.0L / 3, 2.0L / 3};
    const __float128 wide[] = {__float128(12) / 10, __float128(1) / 10, __float128(19) / 10,
                               __float128(1) / 3, __float128(2) / 3};
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(same_bits(constants[i], native(x87_detail::from_quad(wide[i]))));
}

// The transcendental functions are rounded from binary128, so they may be one
// unit away from the C library's long double ones (which are not correctly
// rounded either); what the program keeps of them are integers, and those
// must agree for the arguments it uses.
TEST(SoftX87, RibbonCoordinatesAgreeWithTheNativeBuild) {
    const float periods[] = {80, 50, 60, 100, 82, 58, 66};
    const int32_t starts[] = {23984 - 240, -2147483647, 2147483647 - 4000, -3000};
    int compared = 0;
    for (int32_t start : starts)
        for (int32_t k = 0; k < 4000; ++k) {
            int32_t t = static_cast<int32_t>(static_cast<int64_t>(start) + k);
            for (float period : periods) {
                long double u = static_cast<long double>(t) / 4.0f / period;
                Extended su = Extended(t) / 4.0f / period;
                ASSERT_TRUE(same_bits(u, native(su)));
                for (bool sine : {true, false}) {
                    long double f = sine ? sinl(u) : cosl(u);
                    Extended sf = sine ? x87_sin(su) : x87_cos(su);
                    int32_t expected = static_cast<int32_t>(rintl((f * 150.0f + 160.0f) * 65536.0f));
                    ASSERT_EQ(expected, x87_store_int32((sf * 150.0f + 160.0f) * 65536.0f))
                        << "t " << t << " period " << period;
                    ++compared;
                }
            }
        }
    EXPECT_EQ(4 * 4000 * 7 * 2, compared);
}

TEST(SoftX87, GammaLevelsAgreeWithTheNativeBuild) {
    // Every 997th float from 0.0001 to 1, and the ends.
    float x = 0.0001f;
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const float gamma = 1.9f;
    for (;; bits += 997) {
        std::memcpy(&x, &bits, sizeof x);
        if (x > 1.0f) x = 1.0f;
        long double level = expl(logl(static_cast<long double>(x)) / gamma) * 63;
        Extended soft = x87_exp(x87_ln(Extended{x}) / Extended{gamma}) * 63;
        ASSERT_EQ(static_cast<int16_t>(rintl(level)), x87_store_int16(soft)) << std::hexfloat << x;
        if (x == 1.0f) break;
    }
}

}  // namespace
