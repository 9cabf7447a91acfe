// The rules of a scripted run, shared by every host that replays a key
// script unattended (the capture tool, the tests, the web page's replay
// mode): which frame is shown, when scheduled keys reach the BIOS buffer,
// how a pause is answered and where the frame limit ends the run.
#pragma once

#include <cstdint>
#include <vector>

#include "hosts/common/key_script.h"

// Starts a run of keys (sorted by frame); frame_limit 0 runs until the
// program ends. The keys must outlive the run.
void replay_begin(const std::vector<ScheduledKey>* keys, uint64_t frame_limit);

// At the program's keyboard poll: one more frame is shown and returned (from
// 1), and the keys due by then are pushed. The frame after the limit is drawn
// but never shown: the run ends at its poll (this does not return), and the
// results are those of the limit frame.
uint64_t replay_poll();

// At a pause: the next scheduled key arrives at once, whatever its frame;
// with none left the run ends (this does not return).
void replay_wait();

uint64_t replay_frames();     // frames shown so far
bool replay_ended_by_host();  // the frame limit or an unanswerable pause ended it
// The video memory the run ended with as last shown: that of the limit frame
// when the host ended it there, else the machine's.
const uint8_t* replay_final_video();
