/* RIBBMELT.COM: one segment, the PSP at 0 and the image from 100h, then the
   variables, the 16 KB stack and a spare area up to the end of the block the
   program keeps. Run through the preprocessor before the link. */
#include "machine/dos_block.h"

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

__extra_min_paragraphs = RIBBONMELT_MIN_EXTRA_PARAGRAPHS;
__extra_max_paragraphs = RIBBONMELT_MAX_EXTRA_PARAGRAPHS;
__stack_bytes = RIBBONMELT_STACK_BYTES;

SECTIONS
{
  . = 0x100;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .init_array : { *(.init_array .init_array.*) *(.ctors .ctors.*) }
  __image_end = .;
  __image_paragraphs = (__image_end + 15) / 16;
  .bss (NOLOAD) : ALIGN(4) { __bss_start = .; *(.bss .bss.*) *(COMMON) __bss_end = .; }
  . = ALIGN(16);
  __stack_bottom = .;
  __stack_top = __stack_bottom + __stack_bytes;
  __block_min_paragraphs = __image_paragraphs + __extra_min_paragraphs;
  __block_max_paragraphs = __image_paragraphs + __extra_max_paragraphs;
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array .fini_array.* .dtors .dtors.*) }
}

ASSERT(SIZEOF(.init_array) == 0, "nothing runs static constructors")
ASSERT(__stack_top <= __block_min_paragraphs * 16, "variables and stack do not fit the smallest block")
ASSERT(__block_max_paragraphs * 16 <= 0x10000, "the block does not fit one segment")
#if defined(RIBBONMELT_PROGRAM_IMAGE)
/* The program itself, not the test build: it stays within 8 KB, and the
   model of the machine gives it a block of the same size. */
ASSERT(__image_end <= 0x100 + 8192, "the image no longer fits in 8 KB")
ASSERT(__image_paragraphs == RIBBONMELT_IMAGE_PARAGRAPHS, "PSP and image no longer take RIBBONMELT_IMAGE_PARAGRAPHS paragraphs: set it in machine/dos_block.h to what the link map shows as __image_paragraphs")
#endif
