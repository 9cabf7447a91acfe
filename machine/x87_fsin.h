// The coprocessor's own FSIN and FCOS, on any x86 whose long double is the
// x87's 80-bit register format: the DOS build's curves, and the fast ribbon's
// (which takes them where they provably round as the library's do). Needs
// nothing but the compiler.
#pragma once

inline long double coprocessor_sin(long double x) {
    long double r;
    __asm__("fsin" : "=t"(r) : "0"(x));
    return r;
}

inline long double coprocessor_cos(long double x) {
    long double r;
    __asm__("fcos" : "=t"(r) : "0"(x));
    return r;
}
