// Start-up of RIBBMELT.COM. DOS loads the image at offset 100h of one
// segment, after the PSP, with CS = DS = ES = SS, and gives the program the
// largest free block. This keeps what the program needs - the image, its
// variables, a 16 KB stack and a spare area - and hands the rest back, so
// that DOS can supply the two 64 KB frames.
//
// Everything up to cpu_checked runs on an 8086: it finds out whether the
// processor is an 80386 or later before the first 32-bit instruction.
#include "machine/dos_block.h"

        .code16
        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        cld
        // FLAGS bits 12-15 cannot be cleared on an 8086 or 80186, and cannot
        // be set in real mode on an 80286; an 80386 takes both.
        pushfw
        popw    %cx
        movw    %cx, %ax
        andw    $0x0FFF, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
#if defined(RIBBONMELT_DOS_SCRIPTED)
        orw     script_patch + 10, %ax
#endif
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      .Lnot_386
        movw    %cx, %ax
        orw     $0x7000, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
#if defined(RIBBONMELT_DOS_SCRIPTED)
        andw    script_patch + 12, %ax
#endif
        pushw   %cx
        popfw
        testw   $0x7000, %ax
        jnz     cpu_checked
.Lnot_386:
        movw    $.Lnot_386_message, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4cff, %ax
        int     $0x21

        .globl  cpu_checked
cpu_checked:
        // PSP:0002 is the first paragraph beyond the block DOS gave us.
        movw    2, %ax
        movw    %cs, %dx
        subw    %dx, %ax
        cmpw    $__block_min_paragraphs, %ax
        jb      .Ltoo_small
        movw    $__block_max_paragraphs, %bx
        cmpw    %bx, %ax
        jae     1f
        movw    %ax, %bx
1:
        // The stack lies above the variables, inside the smallest block.
        movl    $__stack_top, %esp
        // Zero the variables: DOS leaves whatever the memory held.
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        // Shrink the block (ES = PSP) to BX paragraphs.
        movb    $0x4a, %ah
        int     $0x21
        xorl    %eax, %eax
        movl    %eax, %ebp
        calll   dos_main
        // dos_main never returns.
.Ltoo_small:
        movw    $.Ltoo_small_message, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4c08, %ax
        int     $0x21

        // Critical-error handler (INT 24h) for the one call that creates a
        // file: the answer is "fail", so DOS asks nothing and the call
        // returns with carry set. It preserves every register but AL.
        .text
        .globl  dos_fail_critical_error
dos_fail_critical_error:
        movb    $3, %al
        iret

#if defined(RIBBONMELT_DOS_SCRIPTED)
        // Stands for the handler DOS has at INT 24h, the one that asks
        // "Abort, Retry, Fail?": it answers "abort".
        .globl  script_prompting_handler
script_prompting_handler:
        movb    $2, %al
        iret

        // Answers the test build's probes and hooks give; the tests find the
        // block by its mark in RIBBTEST.COM and patch it there (all words):
        //   +10  ORed into FLAGS after clearing bits 12-15 (F000h: an 8086)
        //   +12  ANDed into FLAGS after setting bits 12-14 (0FFFh: an 80286)
        //   +14  ORed into the status word after FNINIT (00FFh: no coprocessor)
        //   +16  ORed into the status word of +inf compared with -inf
        //        (4000h, equal: an 8087 or 80287)
        //   +18  non-zero: creating tst.log raises a critical error, as on a
        //        write-protected drive
        //   +20  non-zero: no frame hashes (for timing runs)
        .data
        .balign 2
        .globl  script_patch
script_patch:
        .ascii  "PROBEPATCH"
        .word   0x0000, 0xFFFF, 0x0000, 0x0000, 0x0000, 0x0000
#endif

        .section .rodata
.Lnot_386_message:
        .ascii  "80386 or later required\r\n$"
.Ltoo_small_message:
        .ascii  "Program too big to fit in memory\r\n$"

        .section .note.GNU-stack, "", @progbits
