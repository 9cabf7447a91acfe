#include "machine/frame_copy_fast.h"

#include <cstring>

#include "machine/platform.h"

// Frames that overlap (which the program never makes) go the straightforward
// way, dword by ascending dword.
void copy_frame_fast(Frame source, Frame destination) {
    uint32_t from = mem_linear(source.segment, 0);
    uint32_t to = mem_linear(destination.segment, 0);
    uint32_t apart = from > to ? from - to : to - from;
    if (apart < frame_bytes) {
        copy_frame_reference(source, destination);
        return;
    }
    std::memcpy(mem_segment_bytes(destination.segment), mem_segment_bytes(source.segment), frame_bytes);
}
