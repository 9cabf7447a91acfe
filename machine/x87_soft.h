// The coprocessor's arithmetic in software, for targets whose long double is
// not the 64-bit-mantissa extended format (WebAssembly: IEEE binary128).
//
// An Extended holds sign, exponent and a 64-bit mantissa. + - * / and sqrt
// are computed exactly in integer arithmetic and rounded once to 64 bits,
// to nearest, ties to even, as the coprocessor does under its default
// control word; conversions to float round once to 24 bits the same way.
// sin, cos, ln and exp are evaluated in binary128 (about 49 bits beyond the
// result) and then rounded once to 64 bits.
//
// The exponent is not limited to the 15 bits of the hardware format, and
// there are no infinities, NaNs or denormals: the program's values stay far
// inside the normal range (magnitudes between 2^-80 and 2^40).
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__LDBL_MANT_DIG__) && __LDBL_MANT_DIG__ == 113
using x87_quad = long double;
#elif defined(__SIZEOF_FLOAT128__)
using x87_quad = __float128;
#else
#error "software extended precision needs a binary128 type"
#endif

namespace x87_detail {

__extension__ typedef unsigned __int128 u128;

inline int clz128(u128 v) {
    uint64_t hi = static_cast<uint64_t>(v >> 64);
    if (hi != 0) return __builtin_clzll(hi);
    return 64 + __builtin_clzll(static_cast<uint64_t>(v));
}

}  // namespace x87_detail

class Extended {
public:
    // value = (-1)^neg * mant * 2^exp; mant has bit 63 set, or is 0 for zero.
    uint64_t mant = 0;
    int32_t exp = 0;
    bool neg = false;

    constexpr Extended() = default;
    Extended(int v) {
        if (v == 0) return;
        neg = v < 0;
        uint64_t m = neg ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v))
                         : static_cast<uint64_t>(v);
        int z = __builtin_clzll(m);
        mant = m << z;
        exp = -z;
    }
    Extended(double v) {
        if (v == 0) {
            neg = std::signbit(v);
            return;
        }
        int e;
        double m = std::frexp(v, &e);  // [0.5, 1), exact
        neg = m < 0;
        mant = static_cast<uint64_t>(std::ldexp(neg ? -m : m, 64));
        exp = e - 64;
    }
    Extended(float v) : Extended(static_cast<double>(v)) {}
    // Exact where long double is the extended format; rounded once to 64
    // bits where it is wider.
    Extended(long double v) {
        if (v == 0) {
            neg = std::signbit(v);
            return;
        }
        int e;
        long double m = std::frexp(v, &e);
        neg = m < 0;
        long double scaled = std::ldexp(neg ? -m : m, 64);  // [2^63, 2^64)
        long double whole = std::floor(scaled);
        long double rest = scaled - whole;  // exact
        uint64_t q = static_cast<uint64_t>(whole);
        if (rest > 0.5L || (rest == 0.5L && (q & 1) != 0)) {
            if (++q == 0) {
                q = uint64_t{1} << 63;
                ++e;
            }
        }
        mant = q;
        exp = e - 64;
    }

    explicit operator float() const;
    explicit operator double() const;
    explicit operator long double() const;

    friend Extended operator-(Extended a) {
        a.neg = !a.neg;
        return a;
    }
    friend Extended operator+(const Extended& a, const Extended& b);
    friend Extended operator-(const Extended& a, const Extended& b) { return a + (-b); }
    friend Extended operator*(const Extended& a, const Extended& b);
    friend Extended operator/(const Extended& a, const Extended& b);
    friend bool operator==(const Extended& a, const Extended& b) {
        if (a.mant == 0 || b.mant == 0) return a.mant == b.mant;
        return a.mant == b.mant && a.exp == b.exp && a.neg == b.neg;
    }
    Extended& operator+=(const Extended& b) { return *this = *this + b; }
    Extended& operator-=(const Extended& b) { return *this = *this - b; }
    Extended& operator*=(const Extended& b) { return *this = *this * b; }
    Extended& operator/=(const Extended& b) { return *this = *this / b; }
};

namespace x87_detail {

// Rounds mantissa bits v * 2^e (v != 0, any width up to 128 bits), with
// `sticky` standing for nonzero bits below v, to 64 bits.
inline Extended round_to_extended(bool neg, u128 v, int32_t e, bool sticky) {
    Extended r;
    r.neg = neg;
    if (v == 0) return r;
    int z = clz128(v);
    // Normalise so that bit 127 is set; shifting left keeps the sticky bit
    // below everything.
    v <<= z;
    e -= z;
    uint64_t hi = static_cast<uint64_t>(v >> 64);
    uint64_t lo = static_cast<uint64_t>(v);
    constexpr uint64_t half = uint64_t{1} << 63;
    bool up = lo > half || (lo == half && (sticky || (hi & 1) != 0));
    if (up && ++hi == 0) {
        hi = half;
        ++e;
    }
    r.mant = hi;
    r.exp = e + 64;
    return r;
}

// Exact value of a finite Extended as binary128 (64 bits fit in 113).
inline x87_quad pow2_quad(int32_t e) {
    x87_quad p = 1;
    while (e > 960) {
        p *= static_cast<x87_quad>(std::ldexp(1.0, 960));
        e -= 960;
    }
    while (e < -960) {
        p *= static_cast<x87_quad>(std::ldexp(1.0, -960));
        e += 960;
    }
    return p * static_cast<x87_quad>(std::ldexp(1.0, e));
}

inline x87_quad to_quad(const Extended& x) {
    if (x.mant == 0) return x.neg ? -x87_quad(0) : x87_quad(0);
    // The mantissa in two exact halves: a quad converts a uint64 exactly,
    // but not every platform's conversion from 64 bits is available.
    x87_quad m = static_cast<x87_quad>(static_cast<uint32_t>(x.mant >> 32)) * 4294967296.0 +
                 static_cast<x87_quad>(static_cast<uint32_t>(x.mant));
    x87_quad v = m * pow2_quad(x.exp);
    return x.neg ? -v : v;
}

// Rounds a binary128 value once to 64 bits.
inline Extended from_quad(x87_quad q) {
    Extended r;
    if (q == 0) return r;
    bool neg = q < 0;
    if (neg) q = -q;
    int32_t e = 0;
    const x87_quad two32 = 4294967296.0;
    const x87_quad two63 = two32 * two32 / 2;
    const x87_quad two64 = two32 * two32;
    while (q >= two64 * two32) {
        q /= two32;
        e += 32;
    }
    while (q < two63 / two32) {
        q *= two32;
        e -= 32;
    }
    while (q >= two64) {
        q /= 2;
        ++e;
    }
    while (q < two63) {
        q *= 2;
        --e;
    }
    // q in [2^63, 2^64): an integer part of 64 bits and an exact fraction.
    x87_quad hi_part = static_cast<x87_quad>(static_cast<uint32_t>(q / two32));
    x87_quad rest = q - hi_part * two32;  // [0, 2^32)
    uint32_t lo = static_cast<uint32_t>(rest);
    x87_quad fraction = rest - static_cast<x87_quad>(lo);
    uint64_t m = static_cast<uint64_t>(static_cast<uint32_t>(q / two32)) << 32 | lo;
    const x87_quad half = 0.5;
    if (fraction > half || (fraction == half && (m & 1) != 0)) {
        if (++m == 0) {
            m = uint64_t{1} << 63;
            ++e;
        }
    }
    r.mant = m;
    r.exp = e;
    r.neg = neg;
    return r;
}

}  // namespace x87_detail

inline Extended operator+(const Extended& a, const Extended& b) {
    using namespace x87_detail;
    if (a.mant == 0 && b.mant == 0) {
        Extended z;
        z.neg = a.neg && b.neg;
        return z;
    }
    if (a.mant == 0) return b;
    if (b.mant == 0) return a;
    // x is the operand of larger magnitude.
    const Extended* x = &a;
    const Extended* y = &b;
    if (b.exp > a.exp || (b.exp == a.exp && b.mant > a.mant)) {
        x = &b;
        y = &a;
    }
    // Both mantissas at bit 126 (room for a carry), y shifted right; the bits
    // shifted out only matter as a sticky bit, 62 guard bits further down.
    u128 vx = static_cast<u128>(x->mant) << 62;
    u128 vy = static_cast<u128>(y->mant) << 62;
    int64_t d = int64_t{x->exp} - y->exp;
    bool sticky = false;
    if (d >= 127) {
        sticky = true;
        vy = 0;
    } else if (d > 0) {
        sticky = (vy & ((static_cast<u128>(1) << d) - 1)) != 0;
        vy >>= d;
    }
    int32_t e = x->exp - 62;
    if (x->neg == y->neg) {
        return round_to_extended(x->neg, vx + vy, e, sticky);
    }
    // Subtracting: a nonzero sticky part means the true difference is a
    // little below vx - vy.
    u128 diff = vx - vy;
    if (diff == 0 && !sticky) return Extended{};  // exact zero: +0
    if (sticky) {
        // Borrow one unit from the guard bits and keep the rest sticky.
        diff -= 1;
    }
    return round_to_extended(x->neg, diff, e, sticky);
}

namespace x87_detail {
inline Extended signed_zero(bool neg) {
    Extended z;
    z.neg = neg;
    return z;
}
}  // namespace x87_detail

inline Extended operator*(const Extended& a, const Extended& b) {
    using namespace x87_detail;
    bool neg = a.neg != b.neg;
    if (a.mant == 0 || b.mant == 0) {
        return signed_zero(neg);
    }
    u128 p = static_cast<u128>(a.mant) * b.mant;  // exact
    return round_to_extended(neg, p, a.exp + b.exp, false);
}

inline Extended operator/(const Extended& a, const Extended& b) {
    using namespace x87_detail;
    bool neg = a.neg != b.neg;
    if (a.mant == 0 || b.mant == 0) {
        // The program divides only by nonzero constants; a zero divisor
        // gives zero rather than an infinity this type cannot hold.
        return signed_zero(neg);
    }
    // 128-bit dividend: a quotient of 64 or 65 bits, and its remainder.
    u128 n = static_cast<u128>(a.mant) << 64;
    u128 q = n / b.mant;
    u128 rem = n % b.mant;
    // Two more quotient bits from the remainder decide the rounding; the
    // rest of it is sticky.
    u128 r2 = rem << 2;
    u128 extra = r2 / b.mant;
    bool sticky = r2 % b.mant != 0;
    return round_to_extended(neg, (q << 2) | extra, a.exp - b.exp - 66, sticky);
}

// The mantissa rounded once, ties to even, to keep its top `bits` bits;
// returns it with the exponent that goes with it.
inline uint64_t round_mantissa_to(uint64_t mant, int bits, int32_t* exp) {
    const int drop = 64 - bits;
    uint64_t m = mant >> drop;
    uint64_t rest = mant & ((uint64_t{1} << drop) - 1);
    const uint64_t half = uint64_t{1} << (drop - 1);
    *exp += drop;
    if (rest > half || (rest == half && (m & 1) != 0)) {
        if (++m == (uint64_t{1} << bits)) {
            m >>= 1;
            ++*exp;
        }
    }
    return m;
}

inline Extended::operator float() const {
    if (mant == 0) return neg ? -0.0f : 0.0f;
    int32_t e = exp;
    uint64_t m = round_mantissa_to(mant, 24, &e);
    float v = std::ldexp(static_cast<float>(m), e);
    return neg ? -v : v;
}

inline Extended::operator double() const {
    if (mant == 0) return neg ? -0.0 : 0.0;
    int32_t e = exp;
    uint64_t m = round_mantissa_to(mant, 53, &e);
    double v = std::ldexp(static_cast<double>(m), e);
    return neg ? -v : v;
}

// Exact where long double holds 64 mantissa bits or more.
inline Extended::operator long double() const {
    if (mant == 0) return neg ? -0.0L : 0.0L;
    long double m = static_cast<long double>(static_cast<uint32_t>(mant >> 32)) * 4294967296.0L +
                    static_cast<long double>(static_cast<uint32_t>(mant));
    long double v = std::ldexp(m, exp);
    return neg ? -v : v;
}

inline Extended x87_sqrt(Extended x) {
    using namespace x87_detail;
    if (x.mant == 0) return x;
    if (x.neg) return Extended{};  // the program takes roots of sums of squares only
    // sqrt(m * 2^e) = sqrt(m * 2^s) * 2^((e - s) / 2) with s = 64 or 63
    // chosen so that e - s is even: a 128-bit radicand in [2^126, 2^128).
    int s = (x.exp % 2 == 0) ? 64 : 63;
    u128 n = static_cast<u128>(x.mant) << s;
    // Integer square root, bit by bit: r^2 <= n < (r + 1)^2.
    u128 r = 0;
    u128 rem = n;
    u128 bit = static_cast<u128>(1) << 126;
    while (bit != 0) {
        if (rem >= r + bit) {
            rem -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    // The root is irrational unless rem == 0, so never exactly halfway:
    // round up when n > (r + 1/2)^2, that is rem > r.
    uint64_t root = static_cast<uint64_t>(r);  // [2^63, 2^64)
    int32_t e = (x.exp - s) / 2;
    if (rem > r) {
        if (++root == 0) {
            root = uint64_t{1} << 63;
            ++e;
        }
    }
    Extended out;
    out.mant = root;
    out.exp = e;
    return out;
}

namespace x87_detail {

// A binary128 constant from 128 bits top:next, worth (top:next) * 2^(scale - 64).
inline x87_quad quad_from_bits(uint64_t top, uint64_t next, int32_t scale) {
    return (static_cast<x87_quad>(static_cast<uint32_t>(top >> 32)) * 4294967296.0 +
            static_cast<x87_quad>(static_cast<uint32_t>(top))) *
               pow2_quad(scale) +
           (static_cast<x87_quad>(static_cast<uint32_t>(next >> 32)) * 4294967296.0 +
            static_cast<x87_quad>(static_cast<uint32_t>(next))) *
               pow2_quad(scale - 64);
}

// pi/2 = 1.921FB54442D18469 898CC51701B839A2 52049C1114CF98E8 04177D4C76273644...
// in parts of 88 bits each, so that k * part is exact for |k| < 2^24.
struct HalfPi {
    x87_quad p1, p2, p3, two_over_pi;
};

inline const HalfPi& half_pi() {
    static const HalfPi c = [] {
        HalfPi h;
        h.p1 = quad_from_bits(0xC90FDAA22168C234ull, 0xC4C6620000000000ull, -63);
        h.p2 = quad_from_bits(0x8B80DC1CD129024Eull, 0x088A670000000000ull, -151);
        h.p3 = quad_from_bits(0xCC74020BBEA63B13ull, 0x9B22510000000000ull, -239);
        h.two_over_pi = 1 / (h.p1 + h.p2 + h.p3);
        return h;
    }();
    return c;
}

// ln 2 = 0.B17217F7D1CF79AB C9E3B39803F2F6AF 40F343267298B62D...
struct Ln2 {
    x87_quad hi, lo;
};

inline const Ln2& ln2() {
    static const Ln2 c = [] {
        Ln2 l;
        // 96 bits, exact times any exponent of the extended range, and the
        // next 120.
        l.hi = quad_from_bits(0xB17217F7D1CF79ABull, 0xC9E3B39800000000ull, -64);
        l.lo = quad_from_bits(0x03F2F6AF40F34326ull, 0x7298B62D8A0D1700ull, -160);
        return l;
    }();
    return c;
}

// sin and cos of |r| <= pi/4 (a little more is fine) by their series.
inline x87_quad sin_series(x87_quad r) {
    x87_quad r2 = r * r;
    x87_quad p = 1;
    for (int j = 16; j >= 1; --j) p = 1 - r2 * p / static_cast<x87_quad>((2 * j) * (2 * j + 1));
    return r * p;
}

inline x87_quad cos_series(x87_quad r) {
    x87_quad r2 = r * r;
    x87_quad p = 1;
    for (int j = 16; j >= 1; --j) p = 1 - r2 * p / static_cast<x87_quad>((2 * j - 1) * (2 * j));
    return p;
}

// x = k * pi/2 + r. Exact steps while |k| < 2^24 (|x| up to 2.6e7).
inline x87_quad reduce_half_pi(const Extended& x, int64_t* k) {
    const HalfPi& c = half_pi();
    x87_quad v = to_quad(x);
    x87_quad t = v * c.two_over_pi;
    x87_quad kq = t < 0 ? -std::floor(static_cast<double>(-t) + 0.5)
                        : std::floor(static_cast<double>(t) + 0.5);
    *k = static_cast<int64_t>(static_cast<double>(kq));
    if (*k == 0) return v;
    return ((v - kq * c.p1) - kq * c.p2) - kq * c.p3;
}

// sin(r + k * pi/2), from the reduced argument and its quadrant.
inline x87_quad sin_in_quadrant(x87_quad r, int64_t k) {
    switch (k & 3) {
        case 0: return sin_series(r);
        case 1: return cos_series(r);
        case 2: return -sin_series(r);
        default: return -cos_series(r);
    }
}

}  // namespace x87_detail

inline Extended x87_sin(Extended x) {
    int64_t k;
    x87_quad r = x87_detail::reduce_half_pi(x, &k);
    return x87_detail::from_quad(x87_detail::sin_in_quadrant(r, k));
}

// cos(x) = sin(x + pi/2): one quadrant further on.
inline Extended x87_cos(Extended x) {
    int64_t k;
    x87_quad r = x87_detail::reduce_half_pi(x, &k);
    return x87_detail::from_quad(x87_detail::sin_in_quadrant(r, k + 1));
}

// ln x for x > 0: x = m * 2^e with m in [sqrt(1/2), sqrt(2)), and
// ln m = 2 atanh((m - 1) / (m + 1)).
inline Extended x87_ln(Extended x) {
    using namespace x87_detail;
    if (x.mant == 0 || x.neg) return Extended{};  // the program takes logarithms of levels > 0
    const Ln2& c = ln2();
    Extended m = x;
    int32_t e = x.exp + 63;
    m.exp = -63;  // [1, 2)
    x87_quad mq = to_quad(m);
    const x87_quad sqrt2 = 1.4142135623730950488;
    if (mq > sqrt2) {
        mq /= 2;
        ++e;
    }
    x87_quad s = (mq - 1) / (mq + 1);
    x87_quad s2 = s * s;
    x87_quad p = 1 / static_cast<x87_quad>(2 * 26 + 1);
    for (int j = 25; j >= 0; --j) p = 1 / static_cast<x87_quad>(2 * j + 1) + s2 * p;
    x87_quad lnm = 2 * s * p;
    x87_quad eq = static_cast<x87_quad>(e);
    return from_quad(eq * c.hi + (eq * c.lo + lnm));
}

// exp x = 2^k * exp r with r = x - k ln 2, |r| <= ln 2 / 2.
inline Extended x87_exp(Extended x) {
    using namespace x87_detail;
    const Ln2& c = ln2();
    x87_quad v = to_quad(x);
    double kd = std::floor(static_cast<double>(v / (c.hi + c.lo)) + 0.5);
    x87_quad kq = kd;
    x87_quad r = (v - kq * c.hi) - kq * c.lo;
    x87_quad p = 1;
    for (int j = 27; j >= 1; --j) p = 1 + r * p / static_cast<x87_quad>(j);
    Extended out = from_quad(p);
    if (out.mant != 0) out.exp += static_cast<int32_t>(kd);
    return out;
}

// FIST/FISTP under the default control word: round to nearest, ties to even.
// A value that does not fit stores the "integer indefinite" (the most
// negative value of the destination).
namespace x87_detail {

// Rounds to an integer; false when the magnitude is 2^63 or more.
inline bool round_to_integer(const Extended& x, int64_t* out) {
    if (x.mant == 0) {
        *out = 0;
        return true;
    }
    if (x.exp >= 0) return false;
    uint64_t whole;
    bool up;
    if (x.exp <= -65) {
        whole = 0;
        up = false;  // below 1/2
    } else if (x.exp == -64) {
        whole = 0;
        up = x.mant > (uint64_t{1} << 63);  // exactly 1/2 rounds to even 0
    } else {
        int sh = -x.exp;  // 1..63
        whole = x.mant >> sh;
        uint64_t rest = x.mant & ((uint64_t{1} << sh) - 1);
        uint64_t half = uint64_t{1} << (sh - 1);
        up = rest > half || (rest == half && (whole & 1) != 0);
    }
    if (up) ++whole;
    if (whole > (uint64_t{1} << 62)) return false;
    *out = x.neg ? -static_cast<int64_t>(whole) : static_cast<int64_t>(whole);
    return true;
}

}  // namespace x87_detail

inline int32_t x87_store_int32(Extended x) {
    int64_t v;
    if (!x87_detail::round_to_integer(x, &v) || v < INT32_MIN || v > INT32_MAX) return INT32_MIN;
    return static_cast<int32_t>(v);
}

inline int16_t x87_store_int16(Extended x) {
    int64_t v;
    if (!x87_detail::round_to_integer(x, &v) || v < INT16_MIN || v > INT16_MAX) return INT16_MIN;
    return static_cast<int16_t>(v);
}
