// The headless host: machine hooks driven by a key script.
#include "hosts/headless/headless.h"

#include <cstring>

#include "driver/driver.h"
#include "hosts/headless/replay.h"
#include "machine/host.h"

namespace {

struct ProgramEnded {
    int code;
};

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

void host_exit(int code) { throw ProgramEnded{code}; }

HeadlessResult run_headless(const HeadlessRun& run) {
    HeadlessResult result;
    current = &run;
    replay_begin(&run.keys, run.frame_limit);
    reset_program_state();
    if (!machine_reset(run.machine)) return result;
    result.loaded = true;
    try {
        run_program();
    } catch (const ProgramEnded& end) {
        result.exit_code = end.code;
    }
    result.ended_by_host = replay_ended_by_host();
    result.frames = replay_frames();
    result.video.assign(replay_final_video(), replay_final_video() + 0x10000);
    std::memcpy(result.dac, machine_dac, sizeof result.dac);
    result.mode = machine_mode;
    current = nullptr;
    return result;
}
