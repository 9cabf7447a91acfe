// The program's own memory block under DOS: what RIBBMELT.COM keeps of the
// memory DOS gives it at load, and what the model of the machine gives the
// program in its place. Plain macros, so that the DOS build's start-up code
// and its linker script (run through the preprocessor) read the same values.
#ifndef RIBBONMELT_DOS_BLOCK_H
#define RIBBONMELT_DOS_BLOCK_H

// The PSP and the image of RIBBMELT.COM, in paragraphs rounded up. The link
// of RIBBMELT.COM fails when its image no longer has this size.
#define RIBBONMELT_IMAGE_PARAGRAPHS 274

// Paragraphs kept beyond the PSP and image: the variables, the stack and a
// spare area. The program takes the most when DOS has them and runs in the
// least.
#define RIBBONMELT_MIN_EXTRA_PARAGRAPHS 1305
#define RIBBONMELT_MAX_EXTRA_PARAGRAPHS 1454

#define RIBBONMELT_STACK_BYTES 16384

#endif
