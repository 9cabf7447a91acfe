// The coprocessor's arithmetic on a real x87: long double is its 80-bit
// register format, and the transcendental functions and integer stores are
// the coprocessor's own instructions. The control word is the one FNINIT
// leaves: 64-bit mantissa, round to nearest, exceptions masked.
#pragma once

#include <cstdint>

#include "machine/x87_fsin.h"

static_assert(__LDBL_MANT_DIG__ == 64, "long double must be the x87's 80-bit format");

using Extended = long double;

inline Extended x87_sin(Extended x) { return coprocessor_sin(x); }
inline Extended x87_cos(Extended x) { return coprocessor_cos(x); }

inline Extended x87_sqrt(Extended x) {
    Extended r;
    __asm__("fsqrt" : "=t"(r) : "0"(x));
    return r;
}

// ln x = ln 2 * log2 x.
inline Extended x87_ln(Extended x) {
    Extended ln2;
    __asm__("fldln2" : "=t"(ln2));
    Extended r;
    __asm__("fyl2x" : "=t"(r) : "0"(x), "u"(ln2) : "st(1)");
    return r;
}

// e^x = 2^i * 2^f with x * log2 e = i + f, i whole and |f| <= 1/2.
inline Extended x87_exp(Extended x) {
    Extended log2e;
    __asm__("fldl2e" : "=t"(log2e));
    Extended y = x * log2e;
    Extended i;
    __asm__("frndint" : "=t"(i) : "0"(y));
    Extended m;
    __asm__("f2xm1" : "=t"(m) : "0"(y - i));
    Extended r;
    __asm__("fscale" : "=t"(r) : "0"(m + 1), "u"(i));
    return r;
}

// FISTP rounds by the control word (to nearest, ties to even) and stores the
// "integer indefinite", the most negative value, when the result does not fit.
inline int32_t x87_store_int32(Extended x) {
    int32_t v;
    __asm__("fistpl %0" : "=m"(v) : "t"(x) : "st");
    return v;
}

// The 16-bit store goes through the 32-bit one. That gives what FISTP m16
// gives on the coprocessor (indefinite when out of range) also on emulators
// whose 16-bit store keeps the low 16 bits of an out-of-range value
// (DOSBox 0.74 stores 40000 as 9C40h, not 8000h).
inline int16_t x87_store_int16(Extended x) {
    int32_t v = x87_store_int32(x);
    if (v < -32768 || v > 32767) return INT16_MIN;
    return static_cast<int16_t>(v);
}
