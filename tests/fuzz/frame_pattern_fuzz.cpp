// The frame-file pattern: what is taken names every frame with exactly one
// number, in the file name, and a refusal is one printable line.
#include "tests/fuzz/fuzz_input.h"
#include "tools/capture/png_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz_text(data, size);
    FramePattern p;
    std::string error;
    if (!parse_frame_pattern(text, &p, &error)) {
        FUZZ_CHECK(printable_line(error));
        return 0;
    }
    FUZZ_CHECK(p.width <= 20);
    FUZZ_CHECK(p.after.find('/') == std::string::npos);
    for (const uint64_t frame : {uint64_t{0}, uint64_t{1}, uint64_t{12345}, UINT64_MAX}) {
        const std::string name = frame_file_name(p, frame);
        FUZZ_CHECK(name.compare(0, p.before.size(), p.before) == 0);
        FUZZ_CHECK(name.size() >= p.before.size() + p.after.size() + 1);
        FUZZ_CHECK(name.compare(name.size() - p.after.size(), p.after.size(), p.after) == 0);
        FUZZ_CHECK(name.size() <= p.before.size() + p.after.size() + 20);
    }
    FUZZ_CHECK(frame_file_name(p, 1) != frame_file_name(p, 2));
    return 0;
}
