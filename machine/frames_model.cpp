// The frame services as built for the modelled PC. The straightforward copy
// is kept under the name copy_frame_reference; copy_frame itself, in
// machine/frame_copy_fast.cpp, copies the frame as one block of memory.
#define copy_frame copy_frame_reference
#include "machine/frames.cpp"
#undef copy_frame
