// The whole-frame copy on the modelled PC: one block move through the
// machine's memory instead of 16,384 dword moves by segment and offset.
#pragma once

#include "machine/frames.h"

void copy_frame_fast(Frame source, Frame destination);
