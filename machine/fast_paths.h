// The one dispatch point for the program's hot operations: the frame copy,
// the ribbon update and the melt pass. Each has
// a straightforward version, always built and callable by name; on the
// modelled PC the program calls each operation through this table, which a
// host fills once at start-up (fastest_paths() also asks the CPU what it
// has). The table starts out straightforward. The real DOS machine has no
// table: there the program calls the straightforward versions directly.
#pragma once

#if !defined(RIBBONMELT_REAL_DOS)

#include <cstddef>
#include <cstdint>

struct Frame;
enum class VectorUnit;

struct FastPaths {
    void (*copy_frame)(Frame source, Frame destination);
    void (*ribbon_update)(int32_t t);
    void (*melt_pass)();
};

// The versions the program runs now.
extern FastPaths fast_paths;

// Every operation straightforward.
FastPaths straightforward_paths();
// The fastest version of each that this build and this CPU have.
FastPaths fastest_paths();
// The same with no vector unit wider than `widest` (machine/cpu.h), for the
// tests and benchmarks that run each path this CPU has.
FastPaths fast_paths_up_to(VectorUnit widest);

#endif
