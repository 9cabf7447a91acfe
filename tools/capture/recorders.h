// The recordings the capture tool can make, as one table: each is named by
// its option and driven the same way, so main needs no code of its own for
// any of them. Adding a recording is a row here and its functions in
// recorders.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tools/capture/frame_shape.h"

struct RecordingSettings {
    FrameShape shape;
    uint64_t from = 1, every = 1;  // frames recorded: from, from + every, ...
    bool lossless = false;
    bool scale_given = false;  // --scale: otherwise a lossy video has its own default
    std::string ffmpeg;  // found by the check of --video
};

struct Recorder {
    const char* option;  // "--gif"
    const char* value;   // "FILE"
    const char* help;
    // Before anything runs, without touching the file system's contents:
    // false (and exit code 2) when the name or the settings cannot work.
    bool (*check)(const std::string& target, RecordingSettings& settings, std::string* error);
    // Opens the output, before the first frame.
    bool (*open)(const std::string& target, const RecordingSettings& settings, std::string* error);
    // One recorded frame, in order.
    bool (*add_frame)(uint64_t frame, const uint8_t* video, const uint8_t (*dac)[3],
                      std::string* error);
    // The run's last shown frame ends the last recorded frame's time. On
    // failure nothing of the recording is left behind.
    bool (*finish)(uint64_t last_frame, std::string* error);
    // Removes whatever the recording has written. Safe after finish and
    // after a failed open.
    void (*abandon)();
};

std::span<const Recorder> recorders();
