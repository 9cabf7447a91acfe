// The headless host: machine hooks driven by a key script.
#include "hosts/headless/headless.h"

#include <cstring>

#include "driver/driver.h"
#include "machine/host.h"
#include "machine/screen.h"

namespace {

const HeadlessRun* current;
size_t next_key;
uint64_t frame;
bool ended_by_host;
std::vector<uint8_t> shown;  // video memory at the frame limit

void deliver_due_keys() {
    const auto& keys = current->keys;
    while (next_key < keys.size() && keys[next_key].frame <= frame)
        machine_push_key(keys[next_key++].key);  // a full buffer drops it, as the BIOS does
}

}  // namespace

// One frame is shown. The frame after the limit is drawn but never shown:
// the run ends at its poll, and the results are those of the limit frame.
void host_keyboard_poll() {
    if (!current) return;  // the machine used outside a run, as tests do
    ++frame;
    if (current->frame_limit != 0 && frame > current->frame_limit) {
        frame = current->frame_limit;
        ended_by_host = true;
        machine_end_run();
    }
    if (frame == current->frame_limit)
        shown.assign(machine_video(), machine_video() + frame_bytes);
    if (current->on_frame) current->on_frame(frame);
    deliver_due_keys();
}

// A pause takes the next scheduled key at once, whatever its frame.
void host_keyboard_wait() {
    if (current && next_key < current->keys.size()) {
        machine_push_key(current->keys[next_key++].key);
        return;
    }
    ended_by_host = true;
    machine_end_run();
}

void host_video_mode(uint8_t) {}

void host_exit(int) {}

HeadlessResult run_headless(const HeadlessRun& run) {
    HeadlessResult result;
    current = &run;
    next_key = 0;
    frame = 0;
    ended_by_host = false;
    shown.clear();
    reset_program_state();
    result.loaded = machine_run(run.machine, run_program, &result.exit_code);
    if (!result.loaded) {
        current = nullptr;
        return result;
    }
    result.ended_by_host = ended_by_host;
    result.frames = frame;
    if (ended_by_host && !shown.empty())
        result.video = shown;
    else
        result.video.assign(machine_video(), machine_video() + frame_bytes);
    std::memcpy(result.dac, machine_dac, sizeof result.dac);
    result.mode = machine_mode;
    current = nullptr;
    return result;
}
