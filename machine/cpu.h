// What the processor's vector units can do, asked once: the one place the
// dispatch table, the tests and the benchmarks learn which fast paths this
// machine can run. Each unit includes the ones before it.
#pragma once

#include <string>

enum class VectorUnit {
    none,    // no x86-64 vector unit (another processor, or WebAssembly)
    sse2,    // every x86-64 processor
    avx2,
    avx512,  // AVX-512 F, BW and VL
};

constexpr VectorUnit vector_units[] = {VectorUnit::sse2, VectorUnit::avx2, VectorUnit::avx512};

// The widest unit this processor has, and whether it has `unit`.
VectorUnit widest_vector_unit();
bool cpu_has(VectorUnit unit);

const char* vector_unit_name(VectorUnit unit);

// One line for tests and benchmarks: the units this processor has and those
// it lacks, whose paths are skipped, e.g. "avx512 avx2 sse2 (none skipped)".
std::string vector_units_summary();
