// Every recorded frame as an indexed PNG of its own (the same picture as
// --png gives for that frame), named by a pattern with one printf-style
// decimal conversion that takes the frame's number: "frame-%05d.png" gives
// frame-00001.png for frame 1.
#pragma once

#include <cstdint>
#include <string>

// The pattern split around its conversion. Only %d with an optional 0 flag
// and width (%d, %5d, %05d) is taken, once, in the file name (not in a
// directory name); "%%" is a percent sign; any other '%' is refused, so
// nothing else in the pattern is interpreted.
struct FramePattern {
    std::string before, after;  // with "%%" already made '%'
    int width = 0;              // at most 20
    bool zero_pad = false;
};

bool parse_frame_pattern(const std::string& pattern, FramePattern* out, std::string* error);
std::string frame_file_name(const FramePattern& pattern, uint64_t frame);

// Checks that the first name can be written (its directory exists and takes
// new files) before anything runs.
bool png_frames_open(const std::string& pattern, uint64_t first_frame, uint64_t every,
                     std::string* error);
bool png_frames_add(uint64_t frame, const uint8_t* video, const uint8_t (*dac)[3],
                    std::string* error);
// Frames are written under temporary names beside their own (a name that is
// a symbolic link or not a regular file is refused), and nothing is at a
// frame's name until png_frames_place. False when no frame was recorded.
bool png_frames_finish(std::string* error);
// Renames every frame written into place, once the run has succeeded.
bool png_frames_place(std::string* error);
// Removes every temporary frame file written so far.
void png_frames_abandon();
// The same from a signal handler. Async-signal-safe.
void png_frames_remove_after_signal();
