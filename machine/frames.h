// Off-screen frames: whole 64 KB segments obtained from DOS, and the
// whole-frame copy that moves one frame into another or onto the screen.
#pragma once

#include <cstdint>

#include "machine/fast_paths.h"
#include "machine/screen.h"

// A frame is the DOS segment that holds it; its data start at offset 0.
struct Frame {
    uint16_t segment;
};

constexpr Frame video_memory{video_segment};

// The frame the program draws the ribbon into and that the melt takes its
// snapshot in; shared by the phases.
extern Frame work_frame;

uint16_t allocate_paragraphs(uint16_t paragraphs);
Frame acquire_frame();

// Dword by ascending dword, through segment and offset.
void copy_frame_reference(Frame source, Frame destination);

#if defined(RIBBONMELT_REAL_DOS)
inline void copy_frame(Frame source, Frame destination) { copy_frame_reference(source, destination); }
#else
inline void copy_frame(Frame source, Frame destination) { fast_paths.copy_frame(source, destination); }
#endif
