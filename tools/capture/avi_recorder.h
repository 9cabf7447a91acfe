// ZMBV video in an AVI file, coded and written by the tool itself: the
// screen's 8-bit pixels with the DAC as palette, so it decodes to the very
// indices of video memory and the DAC's colours. Runs of frames from one key
// frame to the next are coded side by side (work_pool.h) and written in
// order, the same bytes for any number of processors.
//
// The file is an AVI with the OpenDML extension: past about 1 GB the frames
// go on in further RIFF parts, each with an index of its own, so a recording
// of any length plays and seeks; the first part also carries the classic
// index for readers that know no other. Frames are timed at 70.086 / N a
// second for a recording of every N-th frame, with a 4:3 display aspect.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hosts/common/atomic_file.h"
#include "tools/capture/frame_shape.h"
#include "tools/capture/zmbv_coder.h"

// Frames from one key frame to the next.
constexpr int avi_run_frames = 70;
// Where a RIFF part ends and the next begins; smaller in tests.
inline uint64_t avi_part_bytes = uint64_t{1} << 30;

struct AviRun {
    ZmbvRun run;
    std::vector<std::vector<uint8_t>> screens;          // kept, reused
    std::vector<std::array<uint8_t, 768>> palettes;
    int frames = 0;
    uint64_t ticket = 0;
};

struct AviIndexEntry {
    uint64_t at;     // where the chunk starts in the file
    uint32_t bytes;  // of its data
    bool key;
};

struct AviRecorder {
    AtomicFile file;
    FILE* out = nullptr;  // the file written (atomic_spool_open)
    FrameShape shape;
    uint64_t every = 1;
    int level = 4;           // zlib's
    // Runs being coded, at most window at a time; run n is runs[n % runs.size()].
    int window = 1;
    std::vector<AviRun> runs;
    uint64_t filling = 0;    // the run frames are stored into
    uint64_t written = 0;    // runs written
    // The container.
    uint64_t frames = 0;            // written
    uint64_t first_part_frames = 0;
    uint32_t largest = 0;           // packet
    uint64_t part_at = 0, movi_at = 0;  // the current RIFF part and its frame list
    std::vector<AviIndexEntry> part_index, first_index;
    struct Part {
        uint64_t index_at;
        uint32_t index_bytes, frames;
    };
    std::vector<Part> parts;
    bool failed = false;
    std::string why;
};

// Creates the file under a temporary name and writes the headers.
bool avi_open(AviRecorder& rec, const std::string& path, const FrameShape& shape, uint64_t every,
              std::string* error);
// Records one frame: the shown picture and the DAC.
bool avi_add_frame(AviRecorder& rec, const uint8_t* video, const uint8_t (*dac)[3],
                   std::string* error);
// Codes and writes the rest, completes the headers and indexes, closes and
// renames; on failure nothing is left behind.
bool avi_finish(AviRecorder& rec, std::string* error);
void avi_abandon(AviRecorder& rec);
