#include "machine/frames.h"

#include "machine/platform.h"
#include "machine/services.h"

Frame work_frame;

// On failure this does not return: text mode, the message, exit code 1.
uint16_t allocate_paragraphs(uint16_t paragraphs) {
    uint16_t segment = 0;
    if (!dos_allocate(paragraphs, &segment)) {
        set_video_mode(0x03);
        dos_print("ERROR\x07\r\n$");
        dos_exit(1);
    }
    // n paragraphs are n * 4 dwords; the program never asks for more than
    // one segment's worth, so the offset stays inside the block.
    uint32_t dwords = uint32_t{paragraphs} * 4;
    for (uint32_t i = 0; i < dwords; ++i) mem_write32(segment, static_cast<uint16_t>(i * 4), 0);
    return segment;
}

Frame acquire_frame() { return Frame{allocate_paragraphs(4096)}; }

void copy_frame_reference(Frame source, Frame destination) {
    for (uint32_t i = 0; i < frame_bytes / 4; ++i) {
        uint16_t offset = static_cast<uint16_t>(i * 4);
        mem_write32(destination.segment, offset, mem_read32(source.segment, offset));
    }
}
