// Start-up of RIBBMELT.COM. DOS loads the image at offset 100h of one
// segment, after the PSP, with CS = DS = ES = SS, and gives the program the
// largest free block. This keeps what the program needs - the image, its
// variables, a 16 KB stack and a spare area - and hands the rest back, so
// that DOS can supply the two 64 KB frames.
        .code16
        .section .text.start, "ax", @progbits
        .globl  _start
_start:
        cld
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
        movw    $.Lmessage, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4c08, %ax
        int     $0x21

        .section .rodata
.Lmessage:
        .ascii  "Program too big to fit in memory\r\n$"

        .section .note.GNU-stack, "", @progbits
