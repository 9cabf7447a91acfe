// The whole-frame copy on the modelled PC: one block move through the
// machine's memory instead of 16,384 dword moves by segment and offset.
#pragma once

#include "machine/frames.h"

// The dword-by-dword copy, kept as the reference the fast one must match.
void copy_frame_reference(Frame source, Frame destination);
void copy_frame_fast(Frame source, Frame destination);

// On unless a benchmark or test wants copy_frame to run the reference.
extern bool frame_copy_fast_enabled;
