// The coprocessor's arithmetic: extended precision (64-bit mantissa) values,
// the transcendental functions the program uses, and stores to integers
// under round-to-nearest, ties to even.
#pragma once

#if defined(RIBBONMELT_REAL_DOS) || defined(RIBBONMELT_X87_INSTRUCTIONS)
// RIBBONMELT_X87_INSTRUCTIONS: the DOS build's coprocessor code on this
// machine's own x87, for checking it against the host build.
#include "machine/x87_dos.h"
#elif defined(RIBBONMELT_SOFT_X87)
#include "machine/x87_soft.h"
#else

#include <cmath>
#include <cstdint>

// The build selects the software arithmetic where long double is not the
// coprocessor's format; compiled here anyway, it would be wrong.
static_assert(__LDBL_MANT_DIG__ == 64, "long double is not the x87 extended format: build with RIBBONMELT_SOFT_X87");

using Extended = long double;

inline Extended x87_sin(Extended x) { return sinl(x); }
inline Extended x87_cos(Extended x) { return cosl(x); }
inline Extended x87_ln(Extended x) { return logl(x); }
inline Extended x87_exp(Extended x) { return expl(x); }
inline Extended x87_sqrt(Extended x) { return sqrtl(x); }

// FIST/FISTP under the default control word: round to nearest, ties to even.
// A value that does not fit stores the "integer indefinite" (the most
// negative value of the destination), as the coprocessor does with the
// invalid-operation exception masked.
inline int32_t x87_store_int32(Extended x) {
    Extended r = rintl(x);
    if (!(r >= -2147483648.0L && r <= 2147483647.0L)) return INT32_MIN;
    return static_cast<int32_t>(r);
}

inline int16_t x87_store_int16(Extended x) {
    Extended r = rintl(x);
    if (!(r >= -32768.0L && r <= 32767.0L)) return INT16_MIN;
    return static_cast<int16_t>(r);
}

#endif
