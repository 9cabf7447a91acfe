// The modelled PC: real-mode memory, the VGA DAC and video mode, the BIOS
// keyboard buffer, DOS memory blocks and file handles, and the coprocessor.
// Hosts configure it, feed it keys and read what it shows.
#pragma once

#include <cstdint>

#include "machine/dos_block.h"
#include "machine/screen.h"

struct MachineConfig {
    uint32_t conventional_kb = 600;  // free when the program is loaded
    bool fpu = true;
};

// The program's own block, taken from free memory at load: PSP and image,
// plus the paragraphs its header asks for (minimum and maximum).
constexpr uint16_t program_image_paragraphs = RIBBONMELT_IMAGE_PARAGRAPHS;
constexpr uint16_t program_min_extra_paragraphs = RIBBONMELT_MIN_EXTRA_PARAGRAPHS;
constexpr uint16_t program_max_extra_paragraphs = RIBBONMELT_MAX_EXTRA_PARAGRAPHS;
// Conventional memory ends where the graphics window begins.
constexpr uint32_t conventional_top_paragraph = video_segment;

// The smallest free memory in which DOS can load the program at all.
constexpr uint32_t min_loadable_kb =
    (program_image_paragraphs + program_min_extra_paragraphs + 63) / 64;
constexpr uint32_t max_conventional_kb = 640;

constexpr int keyboard_buffer_keys = 15;

// Resets the whole machine as if it had just booted and loaded the program.
// Returns false when the program does not fit (conventional_kb too small or
// over 640).
bool machine_reset(const MachineConfig& config);

// The whole real-mode address space (1 MB plus the 64 KB above it that
// segment:offset can reach).
constexpr uint32_t machine_memory_bytes = 0x110000;
extern uint8_t machine_memory[];

inline const uint8_t* machine_video() { return machine_memory + uint32_t{video_segment} * 16; }

// DAC: 256 entries of r, g, b as 6-bit levels.
extern uint8_t machine_dac[256][3];
extern uint8_t machine_mode;
extern uint32_t machine_dac_port_writes;  // writes to 3C8h and 3C9h since reset

// Keyboard: a key is a BIOS word (scan code << 8 | character). Returns false
// when the buffer is full and the key is dropped.
bool machine_push_key(uint16_t key);
int machine_keys_waiting();

// Resets the machine (as machine_reset) and runs the program on it until it
// ends; returns false, running nothing, when it does not fit. The exit code
// goes to *exit_code. See machine/host.h for how a run ends.
bool machine_run(const MachineConfig& config, void (*program)(), int* exit_code);

// Ends the run from outside, as switching the machine off at the end of a
// session would: text mode, open files closed, exit code 0.
[[noreturn]] void machine_end_run();
