#include "machine/frame_copy_fast.h"

#include "machine/platform.h"

bool frame_copy_fast_enabled = true;

// Frames are whole segments, so a frame's 65,536 bytes are contiguous in the
// machine's memory. Frames that overlap (which the program never makes) go
// the reference's way, dword by ascending dword.
void copy_frame_fast(Frame source, Frame destination) {
    uint32_t from = mem_linear(source.segment, 0);
    uint32_t to = mem_linear(destination.segment, 0);
    uint32_t apart = from > to ? from - to : to - from;
    if (apart < frame_bytes) {
        copy_frame_reference(source, destination);
        return;
    }
    __builtin_memcpy(machine_memory + to, machine_memory + from, frame_bytes);
}

void copy_frame(Frame source, Frame destination) {
    if (frame_copy_fast_enabled)
        copy_frame_fast(source, destination);
    else
        copy_frame_reference(source, destination);
}
