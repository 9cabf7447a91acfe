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

extern "C" char dos_fail_critical_error[];

uint16_t dos_code_segment() {
    uint16_t cs;
    __asm__("movw %%cs, %0" : "=r"(cs));
    return cs;
}

// INT 21h function 35h; the vector comes back in ES:BX.
void dos_get_vector(uint8_t number, uint16_t* segment, uint16_t* offset) {
    uint16_t ax = uint16_t{0x3500} | number;
    uint16_t es, bx;
    __asm__ volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %1\n\tpopw %%es"
                     : "+a"(ax), "=r"(es), "=b"(bx)
                     :
                     : "cc", "memory");
    *segment = es;
    *offset = bx;
}

// INT 21h function 25h, from DS:DX; DS points there for the call only.
void dos_set_vector(uint8_t number, uint16_t segment, uint16_t offset) {
    uint16_t ax = uint16_t{0x2500} | number;
    __asm__ volatile("pushw %%ds\n\tmovw %w[seg], %%ds\n\tint $0x21\n\tpopw %%ds"
                     : "+a"(ax)
                     : [seg] "r"(segment), "d"(offset)
                     : "cc", "memory");
}

// A device error during the creation (a write-protected or empty drive)
// would have DOS's own critical-error handler ask "Abort, Retry, Fail?". For
// the length of this one call a handler that answers "fail" takes its place,
// so the creation just fails; the previous vector is put back at once (DOS
// would also restore it from the PSP at exit). Function 6Ch could say the
// same without a handler, but only from DOS 4.0 on.
bool dos_create(const char* name, uint16_t attributes, uint16_t* handle) {
    uint16_t previous_segment, previous_offset;
    dos_get_vector(0x24, &previous_segment, &previous_offset);
    dos_set_vector(0x24, dos_code_segment(),
                   static_cast<uint16_t>(reinterpret_cast<uintptr_t>(dos_fail_critical_error)));
    uint16_t ax = 0x3C00;
    bool failed;
    if (!script_critical_create(name, &failed))
        __asm__ volatile("int $0x21"
                         : "=@ccc"(failed), "+a"(ax)
                         : "c"(attributes), "d"(name)
                         : "memory");
    dos_set_vector(0x24, previous_segment, previous_offset);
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
// nearest, exceptions masked. An 8087 or 80287 answers too but has no FSIN or
// FCOS; after FNINIT it compares infinities projectively, +inf equal to
// -inf, where the 80387 and later always tell them apart.
bool fpu_present() {
    volatile uint16_t status = 0x5A5A;
    volatile uint16_t control = 0;
    __asm__ volatile("fninit\n\tfnstsw %0" : "+m"(status));
    if ((script_fpu_status(status) & 0xFF) != 0) return false;
    __asm__ volatile("fnstcw %0" : "+m"(control));
    if ((control & 0x103F) != 0x003F) return false;
    volatile Extended zero = 0;
    Extended infinity = 1 / zero;
    uint16_t compare;
    __asm__ volatile("fcompp\n\tfnstsw %0"
                     : "=m"(compare)
                     : "t"(infinity), "u"(-infinity)
                     : "st", "st(1)");
    return (script_fpu_compare(compare) & 0x4000) == 0;
}

extern "C" [[noreturn]] void dos_main() {
    script_start();
    run_program();
}
