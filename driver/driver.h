// The demo's entry: start-up, the ribbon and melt phases, shutdown.
#pragma once

#include <cstdint>

#include "machine/frames.h"
#include "palette/palette.h"

constexpr int32_t ribbon_start_time = 23984;
constexpr uint8_t key_esc = 27;
constexpr uint8_t key_space = 32;
constexpr uint8_t key_plus = 43;
constexpr uint8_t key_minus = 45;

extern Frame template_frame;
extern Palette palette_table;
extern int32_t ribbon_time;
// Raised by + and lowered by - in the ribbon phase; nothing reads it.
extern float spare_setting;

// Runs the whole program; it ends through dos_exit and never returns.
[[noreturn]] void run_program();

void run_ribbon_phase();
void run_melt_phase();

// Puts every piece of program-wide state back as it is before start-up, so
// that one process can run the program more than once.
void reset_program_state();
