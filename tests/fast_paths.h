// The one place where tests choose between the fast paths and the
// straightforward code they stand in for. Every test that wants a particular
// choice goes through set_fast_paths, which fills the program's one table of
// paths (machine/fast_paths.h), so a change in how the program picks its
// paths is made here and nowhere else.
#pragma once

#include <cstdio>

#include "machine/cpu.h"
#include "machine/fast_paths.h"

enum class PathChoice {
    all,               // as the program runs on this machine
    none,              // the straightforward code throughout
    reference_melt,    // the straightforward melt pass, every other fast path on
    reference_ribbon,  // the straightforward ribbon frame and frame copy, the fast melt
    up_to_avx2,        // every fast path, none wider than AVX2
    up_to_sse2,        // every fast path, none wider than SSE2
};

inline const char* fast_paths_name(PathChoice which) {
    switch (which) {
        case PathChoice::all: return "fast";
        case PathChoice::none: return "reference";
        case PathChoice::reference_melt: return "reference_melt";
        case PathChoice::reference_ribbon: return "reference_ribbon";
        case PathChoice::up_to_avx2: return "fast_avx2";
        case PathChoice::up_to_sse2: return "fast_sse2";
    }
    return "?";
}

// The vector unit a choice caps the paths at, and whether this CPU can run
// it as named (a choice capped at a unit the CPU lacks is skipped).
inline VectorUnit widest_unit_of(PathChoice which) {
    return which == PathChoice::up_to_avx2   ? VectorUnit::avx2
           : which == PathChoice::up_to_sse2 ? VectorUnit::sse2
                                             : VectorUnit::avx512;
}
inline bool runs_here(PathChoice which) {
    return (which != PathChoice::up_to_avx2 && which != PathChoice::up_to_sse2) || cpu_has(widest_unit_of(which));
}

inline void set_fast_paths(PathChoice which) {
    const FastPaths fastest = fast_paths_up_to(widest_unit_of(which)), plain = straightforward_paths();
    const bool melt = which != PathChoice::none && which != PathChoice::reference_melt;
    const bool ribbon = which != PathChoice::none && which != PathChoice::reference_ribbon;
    fast_paths = which == PathChoice::none ? plain : fastest;
    fast_paths.melt_pass = melt ? fastest.melt_pass : plain.melt_pass;
    fast_paths.ribbon_update = ribbon ? fastest.ribbon_update : plain.ribbon_update;
    fast_paths.copy_frame = ribbon ? fastest.copy_frame : plain.copy_frame;
}

// Printed once by each test program that runs fast paths.
inline void print_vector_units() {
    static const bool printed = (std::printf("vector units: %s\n", vector_units_summary().c_str()), true);
    (void)printed;
}
