// Hooks of the scripted test build of RIBBMELT.COM: keys from a script file
// instead of the user, the picture written to files at the end, and answers
// of the processor probes and of DOS patched in by the tests. In the real
// program they are empty.
#pragma once

#include <cstdint>

// DOS services of dos_platform.cpp that the hooks use as well.
uint16_t dos_code_segment();
void dos_get_vector(uint8_t number, uint16_t* segment, uint16_t* offset);  // function 35h
void dos_set_vector(uint8_t number, uint16_t segment, uint16_t offset);    // function 25h

#if defined(RIBBONMELT_DOS_SCRIPTED)
// The patch block of start.S, at its mark "PROBEPATCH".
struct ScriptPatch {
    char mark[10];
    uint16_t cpu_flags_or;
    uint16_t cpu_flags_and;
    uint16_t fpu_status_or;
    uint16_t fpu_compare_or;
    uint16_t critical_create;
    uint16_t no_hashes;
};
extern "C" ScriptPatch script_patch;

void script_start();                 // reads the key script
void script_poll();                  // one frame is complete and about to poll
void script_wait();                  // the program is about to block for a key
void script_video_mode(uint8_t mode);  // the program is about to switch modes
inline uint16_t script_fpu_status(uint16_t status) { return status | script_patch.fpu_status_or; }
inline uint16_t script_fpu_compare(uint16_t status) { return status | script_patch.fpu_compare_or; }
// Instead of creating the file, DOS meets a critical error as on a
// write-protected drive, and calls the INT 24h handler. Returns false when
// the creation goes ahead as usual.
bool script_critical_create(const char* name, bool* failed);
#else
inline void script_start() {}
inline void script_poll() {}
inline void script_wait() {}
inline void script_video_mode(uint8_t) {}
inline uint16_t script_fpu_status(uint16_t status) { return status; }
inline uint16_t script_fpu_compare(uint16_t status) { return status; }
inline bool script_critical_create(const char*, bool*) { return false; }
#endif
