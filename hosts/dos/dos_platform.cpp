// The real PC behind platform.h: DOS, BIOS and VGA through their interrupts
// and ports, in real mode. Everything runs in the program's one segment
// (CS = DS = ES = SS); other segments are reached through FS only.
#include "machine/platform.h"

#include "driver/driver.h"
#include "hosts/dos/dos_script.h"

void port_out8(uint16_t port, uint8_t value) {
    __asm__ volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

void bios_set_video_mode(uint8_t mode) {
    script_video_mode(mode);
    uint16_t ax = mode;
    // Not every video BIOS preserves BP, or the upper halves of the 32-bit
    // registers, across a mode switch.
    __asm__ volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                     : "+a"(ax)
                     :
                     : "ebx", "ecx", "edx", "esi", "edi", "cc", "memory");
}

bool bios_key_available() {
    script_poll();
    uint16_t ax = 0x0100;
    bool waiting;
    __asm__ volatile("int $0x16" : "=@ccnz"(waiting), "+a"(ax) : : "memory");
    return waiting;
}

uint16_t bios_read_key() {
    script_wait();
    uint16_t ax = 0x0000;
    __asm__ volatile("int $0x16" : "+a"(ax) : : "cc", "memory");
    return ax;
}

bool dos_allocate(uint16_t paragraphs, uint16_t* segment) {
    uint16_t ax = 0x4800;
    uint16_t bx = paragraphs;
    bool refused;
    __asm__ volatile("int $0x21" : "=@ccc"(refused), "+a"(ax), "+b"(bx) : : "memory");
    if (refused) return false;
    *segment = ax;
    return true;
}

void dos_print(const char* text) {
    uint16_t ax = 0x0900;
    __asm__ volatile("int $0x21" : "+a"(ax) : "d"(text) : "cc", "memory");
}

bool dos_create(const char* name, uint16_t attributes, uint16_t* handle) {
    uint16_t ax = 0x3C00;
    bool failed;
    __asm__ volatile("int $0x21" : "=@ccc"(failed), "+a"(ax) : "c"(attributes), "d"(name) : "memory");
    if (failed) return false;
    *handle = ax;
    return true;
}

void dos_close(uint16_t handle) {
    uint16_t ax = 0x3E00;
    __asm__ volatile("int $0x21" : "+a"(ax) : "b"(handle) : "cc", "memory");
}

void dos_exit(uint8_t code) {
    __asm__ volatile("int $0x21" : : "a"(uint16_t{0x4C00} | code) : "memory");
    __builtin_unreachable();
}

// FNINIT, then the status and control words it must leave behind: without a
// coprocessor nothing answers and the preset values stay. FNINIT also sets
// the control word every calculation relies on: 64-bit mantissa, round to
// nearest, exceptions masked.
bool fpu_present() {
    volatile uint16_t status = 0x5A5A;
    volatile uint16_t control = 0;
    __asm__ volatile("fninit\n\tfnstsw %0" : "+m"(status));
    if ((status & 0xFF) != 0) return false;
    __asm__ volatile("fnstcw %0" : "+m"(control));
    return (control & 0x103F) == 0x003F;
}

extern "C" [[noreturn]] void dos_main() {
    script_start();
    run_program();
}
