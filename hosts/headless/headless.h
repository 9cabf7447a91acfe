// Runs the program on the modelled machine with no screen and no keyboard:
// keys come from a script and the run's results are handed back.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "hosts/common/key_script.h"
#include "machine/model.h"

struct HeadlessRun {
    MachineConfig machine;
    std::vector<ScheduledKey> keys;  // sorted by frame
    uint64_t frame_limit = 0;        // 0: run until the program ends
    // Called each time a frame is shown, with its number (from 1).
    std::function<void(uint64_t frame)> on_frame;
};

struct HeadlessResult {
    bool loaded = false;         // false: the program did not fit in memory
    int exit_code = 0;
    bool ended_by_host = false;  // the frame limit or an unanswerable pause ended it
    uint64_t frames = 0;         // frames shown
    std::vector<uint8_t> video;  // all 65,536 bytes as last shown
    uint8_t dac[256][3] = {};
    uint8_t mode = 0;
};

HeadlessResult run_headless(const HeadlessRun& run);
