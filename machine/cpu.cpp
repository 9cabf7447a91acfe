/*
 * Probes the processor on the first question, keeps the widest vector unit found, and answers
 * later questions by comparing against that value.
 */
#include "machine/cpu.h"

#include <iterator>

namespace {

VectorUnit probe() {
#if defined(__x86_64__)
    __builtin_cpu_init();  // the compiler's probe also checks that the system saves the wider registers
    // All three subsets are required together; a processor with only some of them falls through to
    // the AVX2 test.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
        return VectorUnit::avx512;
    if (__builtin_cpu_supports("avx2")) return VectorUnit::avx2;
    return VectorUnit::sse2;
#else
    return VectorUnit::none;
#endif
}

}  // namespace

VectorUnit widest_vector_unit() {
    static const VectorUnit widest = probe();
    return widest;
}

// Relies on the enumerators running from narrowest to widest; none is lowest, so asking for it is
// true everywhere.
bool cpu_has(VectorUnit unit) { return unit <= widest_vector_unit(); }

const char* vector_unit_name(VectorUnit unit) {
    switch (unit) {
        case VectorUnit::none: return "none";
        case VectorUnit::sse2: return "sse2";
        case VectorUnit::avx2: return "avx2";
        case VectorUnit::avx512: return "avx512";
    }
    return "?";
}

std::string vector_units_summary() {
    std::string has, lacks;
    // Runs from widest to narrowest: with AVX2 but not AVX-512 the line reads "avx2 sse2 (avx512
    // skipped)".
    for (int i = static_cast<int>(std::size(vector_units)) - 1; i >= 0; --i) {
        std::string& list = cpu_has(vector_units[i]) ? has : lacks;
        if (!list.empty()) list += ' ';
        list += vector_unit_name(vector_units[i]);
    }
    std::string line = has.empty() ? "no x86-64 vector unit" : has;
    line += " (";
    line += lacks.empty() ? "none" : lacks;
    line += " skipped)";
    return line;
}
