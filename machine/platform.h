// The machine as the program sees it: DOS, BIOS, VGA ports, memory and the
// x87. Everything the program's own code needs from the outside world goes
// through the functions declared here; which machine answers them (the
// modelled one, or a real PC) is decided at link time.
#pragma once

#include <cstdint>

#include "machine/screen.h"
#include "machine/x87.h"

// --- Memory -------------------------------------------------------------
// Real-mode memory is addressed as segment:offset. Frames and video memory
// are whole 64 KB segments, so the program addresses them by segment and a
// 16-bit offset that wraps inside the segment as the registers did.
#if defined(RIBBONMELT_REAL_DOS)
// Far memory through FS, loaded for every access; the near data segment (DS
// and ES) is left alone. The asm statements are volatile, so the compiler
// keeps every access in program order. A dword must not reach past offset
// FFFFh: real hardware faults there (emulators let it through), so the
// scripted test build checks every dword offset.
#if defined(RIBBONMELT_DOS_SCRIPTED)
[[noreturn]] void dos_segment_overrun();
inline void check_dword_offset(uint16_t offset) {
    if (offset > 0xFFFC) dos_segment_overrun();
}
#else
inline void check_dword_offset(uint16_t) {}
#endif
inline uint8_t mem_read8(uint16_t segment, uint16_t offset) {
    uint8_t v;
    __asm__ volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0" : "=q"(v) : "r"(segment), "r"(uint32_t{offset}));
    return v;
}
inline void mem_write8(uint16_t segment, uint16_t offset, uint8_t value) {
    __asm__ volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%k1)" : : "r"(segment), "r"(uint32_t{offset}), "q"(value));
}
inline uint32_t mem_read32(uint16_t segment, uint16_t offset) {
    check_dword_offset(offset);
    uint32_t v;
    __asm__ volatile("movw %w1, %%fs\n\tmovl %%fs:(%k2), %0" : "=r"(v) : "r"(segment), "r"(uint32_t{offset}));
    return v;
}
inline void mem_write32(uint16_t segment, uint16_t offset, uint32_t value) {
    check_dword_offset(offset);
    __asm__ volatile("movw %w0, %%fs\n\tmovl %2, %%fs:(%k1)" : : "r"(segment), "r"(uint32_t{offset}), "r"(value));
}
#else
// The modelled machine's memory, inlined because every pixel goes through it.
extern uint8_t machine_memory[];

inline uint32_t mem_linear(uint16_t segment, uint16_t offset) {
    return uint32_t{segment} * 16 + offset;
}
inline uint8_t mem_read8(uint16_t segment, uint16_t offset) {
    return machine_memory[mem_linear(segment, offset)];
}
inline void mem_write8(uint16_t segment, uint16_t offset, uint8_t value) {
    machine_memory[mem_linear(segment, offset)] = value;
}
// The 64 KB of a segment as plain memory, for the modelled machine's fast
// paths (a real PC gives no such view). Offsets from it are the segment's
// own as long as they stay below 65,536; they do not wrap.
inline uint8_t* mem_segment_bytes(uint16_t segment) { return machine_memory + mem_linear(segment, 0); }
// Little-endian dwords; the offsets of the bytes wrap inside the segment.
inline uint32_t mem_read32(uint16_t segment, uint16_t offset) {
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = (v << 8) | mem_read8(segment, static_cast<uint16_t>(offset + k));
    return v;
}
inline void mem_write32(uint16_t segment, uint16_t offset, uint32_t value) {
    for (int k = 0; k < 4; ++k, value >>= 8)
        mem_write8(segment, static_cast<uint16_t>(offset + k), static_cast<uint8_t>(value));
}
#endif

// --- VGA ports ----------------------------------------------------------
constexpr uint16_t dac_write_index_port = 0x3C8;
constexpr uint16_t dac_data_port = 0x3C9;
void port_out8(uint16_t port, uint8_t value);

// --- BIOS ---------------------------------------------------------------
void bios_set_video_mode(uint8_t mode);   // INT 10h, AH = 00h
bool bios_key_available();                // INT 16h, AH = 01h: zero flag clear
uint16_t bios_read_key();                 // INT 16h, AH = 00h: AH scan code, AL character

// --- DOS (INT 21h) ------------------------------------------------------
// Function 48h. Returns false when DOS refuses (carry set).
bool dos_allocate(uint16_t paragraphs, uint16_t* segment);
// Function 09h: prints a "$"-terminated string on the standard output.
void dos_print(const char* text);
// Function 3Ch. Returns false (carry set) when the file cannot be created.
bool dos_create(const char* name, uint16_t attributes, uint16_t* handle);
// Function 3Eh.
void dos_close(uint16_t handle);
// Function 4Ch: ends the program; DOS closes every handle it still holds.
[[noreturn]] void dos_exit(uint8_t code);

constexpr uint16_t stdout_handle = 1;

// --- Coprocessor ----------------------------------------------------------
bool fpu_present();
