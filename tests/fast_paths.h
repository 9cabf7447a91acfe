// The one place where tests choose between the fast paths and the
// straightforward code they stand in for. Every test that wants a particular
// choice goes through set_fast_paths, which fills the program's one table of
// paths (machine/fast_paths.h), so a change in how the program picks its
// paths is made here and nowhere else.
#pragma once

#include "machine/fast_paths.h"

enum class PathChoice {
    all,               // as the program runs on this machine
    none,              // the straightforward code throughout
    reference_melt,    // the straightforward melt pass, every other fast path on
    reference_ribbon,  // the straightforward ribbon frame and frame copy, the fast melt
};

inline const char* fast_paths_name(PathChoice which) {
    switch (which) {
        case PathChoice::all: return "fast";
        case PathChoice::none: return "reference";
        case PathChoice::reference_melt: return "reference_melt";
        case PathChoice::reference_ribbon: return "reference_ribbon";
    }
    return "?";
}

inline void set_fast_paths(PathChoice which) {
    const FastPaths fastest = fastest_paths(), plain = straightforward_paths();
    const bool melt = which == PathChoice::all || which == PathChoice::reference_ribbon;
    const bool ribbon = which == PathChoice::all || which == PathChoice::reference_melt;
    fast_paths = which == PathChoice::none ? plain : fastest;
    fast_paths.melt_pass = melt ? fastest.melt_pass : plain.melt_pass;
    fast_paths.ribbon_update = ribbon ? fastest.ribbon_update : plain.ribbon_update;
    fast_paths.copy_frame = ribbon ? fastest.copy_frame : plain.copy_frame;
}
