// Animated GIF of the frames shown, lossless. The DAC's 256 colours are the
// global colour table, and every frame stores the rectangle that changed
// since the frame before it. How that rectangle is stored is chosen by what
// it costs: each way below is coded and the smallest kept.
//  - every pixel as it is, or the unchanged ones free to be written either
//    as themselves or as a transparent colour that no changed pixel has,
//    whichever continues the string the LZW coder is matching;
//  - in the global table, or in a local table of just the colours written,
//    which costs its size in bytes but makes every code shorter.
// A frame that changed nothing still stores one pixel (the top-left one,
// unchanged), so the GIF holds exactly one image per recorded frame.
//
// Timing: the demo shows 70.086 frames per second and GIF delays count
// hundredths of a second. Each image's delay is the rounded time at which
// the next one is due minus the rounded time at which it was due itself, so
// the rounding error is carried and never adds up: after any number of
// images the animation is within half a hundredth of a second of the demo.
// A recording of every N-th frame gives each image the time of N frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/common/atomic_file.h"
#include "tools/capture/frame_shape.h"

// Demo time of n frames, in hundredths of a second, rounded to nearest.
uint64_t demo_centiseconds(uint64_t frames);

// The shortest delay, in hundredths, of a recording of every N-th frame.
int gif_shortest_delay(uint64_t every);
// How many times slower than the demo such a recording plays where delays
// under 2 hundredths are shown as 10, as most web browsers do.
double gif_browser_slowdown(uint64_t every);

// One image as it is coded, on any processor: its inputs, fixed when it is
// handed out, and the bytes that store it.
struct GifImage {
    const struct GifRecorder* rec = nullptr;
    const uint8_t* now = nullptr;  // the frame, canonical indices
    const uint8_t* was = nullptr;  // the one before it, as the GIF shows it
    bool first = false;            // the first image: all of the screen
    int delay = 0;                 // hundredths
    int16_t slot[256];             // the global table's entries at this frame
    std::vector<uint8_t> bytes;    // control block, descriptor, table and data
    uint64_t ticket = 0;
};

struct GifRecorder {
    AtomicFile file;
    FILE* out = nullptr;  // the file written (atomic_spool_open)
    FrameShape shape;
    uint64_t first_frame = 1;   // frame number that starts the clock
    bool started = false;       // header written
    uint8_t colours[256][3];    // the DAC's colours, 8 bits a component
    uint8_t canonical[256];     // the first index of each index's colour
    int16_t slot[256];          // global table entry of each canonical index, -1: none yet
    uint8_t colour_of_slot[256];
    int slots = 0;              // entries given out
    int unslotted = 0;          // canonical indices without an entry yet
    bool deferred_table = false;  // the table is written at the end
    long table_at = 0;            // where it goes in the file
    // Images are coded side by side (work_pool.h), at most window at a time,
    // and written in order. Image n's frame is frames[n % frames.size()].
    int window = 1;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> last_video;  // the screen's indices at the frame stored last
    std::vector<GifImage> coding;  // image n is coding[n % coding.size()]
    uint64_t stored = 0;           // frames stored (image numbers given out)
    uint64_t posted = 0;           // images handed out to be coded
    uint64_t images = 0;           // images written
    uint64_t pending_frame = 0;    // frame of the stored image not yet handed out; 0: none
    uint64_t centiseconds = 0;     // delays handed out so far
};

// Creates the file under a temporary name. Nothing is visible at path until
// gif_finish succeeds.
bool gif_open(GifRecorder& rec, const std::string& path, const FrameShape& shape,
              uint64_t first_frame, std::string* error);
// Records the picture shown at this frame (frames must increase).
bool gif_add_frame(GifRecorder& rec, uint64_t frame, const uint8_t* video,
                   const uint8_t (*dac)[3], std::string* error);
// The run's last shown frame ends the last image's time. Writes the rest,
// closes and renames; on failure nothing is left behind.
bool gif_finish(GifRecorder& rec, uint64_t last_frame, std::string* error);
void gif_abandon(GifRecorder& rec);
