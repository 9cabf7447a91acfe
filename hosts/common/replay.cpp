/*
 * Feeds a key script to the machine, counting each keyboard poll as one frame. replay_begin sets
 * the state the other functions share, so it comes first. Polls and pauses advance the same
 * next_key, so no key is delivered twice.
 */
#include "hosts/common/replay.h"

#include <cstring>

#include "machine/model.h"
#include "machine/screen.h"

namespace {

const std::vector<ScheduledKey>* script;
size_t next_key;
uint64_t frame;
uint64_t limit;
bool ended_by_host;
bool have_shown;
uint8_t shown[frame_bytes];  // video memory at the frame limit

void deliver_due_keys() {
    while (next_key < script->size() && (*script)[next_key].frame <= frame)
        machine_push_key((*script)[next_key++].key);  // a full buffer drops it, as the BIOS does
}

}  // namespace

void replay_begin(const std::vector<ScheduledKey>* keys, uint64_t frame_limit) {
    script = keys;
    next_key = 0;
    frame = 0;
    limit = frame_limit;
    ended_by_host = false;
    have_shown = false;
}

uint64_t replay_poll() {
    ++frame;
    // With a limit of 50, poll 51 sets the count back to 50 before ending the run.
    if (limit != 0 && frame > limit) {
        frame = limit;
        ended_by_host = true;
        machine_end_run();
    }
    // Copied now because the program draws one more frame before its next poll ends the run. A
    // limit of 0 never matches, as frame is at least 1 here.
    if (frame == limit) {
        std::memcpy(shown, machine_video(), sizeof shown);
        have_shown = true;
    }
    deliver_due_keys();
    return frame;
}

void replay_wait() {
    if (next_key < script->size()) {
        machine_push_key((*script)[next_key++].key);
        return;
    }
    ended_by_host = true;
    machine_end_run();
}

uint64_t replay_frames() { return frame; }
bool replay_ended_by_host() { return ended_by_host; }
const uint8_t* replay_final_video() { return ended_by_host && have_shown ? shown : machine_video(); }
