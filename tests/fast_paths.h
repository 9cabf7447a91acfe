// The one place where tests choose between the fast paths and the
// straightforward code they stand in for. Every test that wants a particular
// choice goes through set_fast_paths, so a change in how the program picks
// its paths is made here and nowhere else.
#pragma once

#include "machine/frame_copy_fast.h"
#include "melt/melt_fast.h"
#include "ribbon/ribbon_fast.h"

enum class FastPaths {
    all,             // as the program runs on this machine
    none,            // the straightforward code throughout
    reference_melt,  // the straightforward melt pass, every other fast path on
    reference_ribbon,  // the straightforward ribbon frame and frame copy, the fast melt
};

inline const char* fast_paths_name(FastPaths which) {
    switch (which) {
        case FastPaths::all: return "fast";
        case FastPaths::none: return "reference";
        case FastPaths::reference_melt: return "reference_melt";
        case FastPaths::reference_ribbon: return "reference_ribbon";
    }
    return "?";
}

inline void set_fast_paths(FastPaths which) {
    bool melt = which == FastPaths::all || which == FastPaths::reference_ribbon;
    bool ribbon = which == FastPaths::all || which == FastPaths::reference_melt;
#if RIBBONMELT_FAST_MELT
    melt_fast_enabled = melt;
#else
    (void)melt;
#endif
#if RIBBONMELT_FAST_RIBBON
    ribbon_fast_enabled = ribbon;
#endif
    frame_copy_fast_enabled = ribbon;
}
