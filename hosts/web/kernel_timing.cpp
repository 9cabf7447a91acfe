// The hot operations timed inside the page (bench/web/compute.py): once a
// run has ended, melt passes and ribbon frames through the module's own
// table of paths, on the picture the run left; the machine is put back as it
// was afterwards.
#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/driver.h"
#include "machine/frames.h"
#include "machine/platform.h"
#include "melt/melt.h"
#include "ribbon/ribbon.h"

namespace {

struct SavedFrames {
    std::vector<uint8_t> video, work;
    uint32_t seed;
};

SavedFrames save_frames() {
    const uint8_t* v = mem_segment_bytes(video_memory.segment);
    const uint8_t* w = mem_segment_bytes(work_frame.segment);
    return SavedFrames{{v, v + frame_bytes}, {w, w + frame_bytes}, random_seed};
}

void restore_frames(const SavedFrames& s) {
    std::memcpy(mem_segment_bytes(video_memory.segment), s.video.data(), frame_bytes);
    std::memcpy(mem_segment_bytes(work_frame.segment), s.work.data(), frame_bytes);
    random_seed = s.seed;
}

}  // namespace

extern "C" {

// Milliseconds for `passes` melt passes.
EMSCRIPTEN_KEEPALIVE double rm_time_melt_passes(int passes) {
    const SavedFrames saved = save_frames();
    const double start = emscripten_get_now();
    for (int i = 0; i < passes; ++i) melt_pass();
    const double elapsed = emscripten_get_now() - start;
    restore_frames(saved);
    return elapsed;
}

// Milliseconds for `frames` ribbon frames (the drawing and the copy to the
// screen), at the times after the run's last ribbon frame.
EMSCRIPTEN_KEEPALIVE double rm_time_ribbon_frames(int frames) {
    const SavedFrames saved = save_frames();
    const Frame target = draw_target;
    const int16_t amount = splat_amount;
    draw_target = work_frame;
    int32_t t = ribbon_time;
    const double start = emscripten_get_now();
    for (int i = 0; i < frames; ++i) {
        t = wrap_add(t, 1);
        ribbon_update(t);
        copy_frame(draw_target, video_memory);
    }
    const double elapsed = emscripten_get_now() - start;
    draw_target = target;
    splat_amount = amount;
    restore_frames(saved);
    return elapsed;
}
}
