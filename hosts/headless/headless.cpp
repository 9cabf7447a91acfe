// The headless host: machine hooks driven by a key script.
#include "hosts/headless/headless.h"

#include <cstring>

#include "driver/driver.h"
#include "hosts/common/replay.h"
#include "machine/host.h"
#include "machine/screen.h"

namespace {

// The run in progress, borrowed from the caller of run_headless for the length of that call and
// null outside it. The hooks take no context argument, so one run at a time can use them.
const HeadlessRun* current;

}  // namespace

void host_keyboard_poll() {
    if (!current) return;  // the machine used outside a run, as tests do
    const uint64_t frame = replay_poll();
    if (current->on_frame) current->on_frame(frame);
}

void host_keyboard_wait() {
    if (!current) machine_end_run();
    replay_wait();
}

void host_video_mode(uint8_t) {}

void host_exit(int) {}

HeadlessResult run_headless(const HeadlessRun& run) {
    HeadlessResult result;
    current = &run;
    replay_begin(&run.keys, run.frame_limit);
    reset_program_state();
    result.loaded = machine_run(run.machine, run_program, &result.exit_code);
    // Nothing was shown, so the frame count, picture and palette keep their defaults.
    if (!result.loaded) {
        current = nullptr;
        return result;
    }
    result.ended_by_host = replay_ended_by_host();
    result.frames = replay_frames();
    // Copied, so the result no longer depends on the replay's own buffer.
    result.video.assign(replay_final_video(), replay_final_video() + frame_bytes);
    std::memcpy(result.dac, machine_dac, sizeof result.dac);
    result.mode = machine_mode;
    current = nullptr;
    return result;
}
