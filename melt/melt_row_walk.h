// The row walk of the melt passes that take every draw by its high half (the
// AVX2 and AVX-512 passes in melt/melt_fast.cpp, the WebAssembly one in
// melt/melt_simd128.cpp), written once; each pass gives its kernel, a
// struct with:
//
//   block                    pixels a block; a row is 320 / block blocks
//   Seeds, Jump              the generator's lanes and a jump for them
//   lane_seed(first, p, l)   lane l of part p from the first draws of the
//                            block's pixels (first[x] for pixel x)
//   load_seeds(s, lanes)     the four parts from lanes[p][l]
//   make_jump(j, g)          g for the lanes
//   advance(s, j)            every lane jumped on
//   filter(n_, h_, s_, v, s) one block: rows n_, h_, s_ of the complemented
//                            snapshot at its first pixel, stored at v
//   snapshot(from, ring, copy_from, copy_to)
//                            a block of a row's complements into the ring,
//                            and a block copied into the work frame
//   copy(from, to)           a block copied (with skewed_work_stores only)
//   ring_row(y)              row y's place in the ring of four rows
//   skewed_work_stores       whether the work frame's stores are moved on to
//                            lie on `block` bytes (see below)
//
// Its vectors pass only by reference through the walk, which is compiled for
// no particular unit and inlined into each pass (x86-64: `flatten`).
#pragma once

#include <algorithm>
#include <cstdint>

#include "machine/frames.h"
#include "machine/platform.h"
#include "machine/screen.h"
#include "melt/melt.h"
#include "melt/melt_fast.h"
#include "melt/undecided_draws.h"

// A work frame overlapping video memory (which the program never makes)
// would see the filter's writes, so such a pass goes the straightforward way.
inline bool melt_frames_overlap() {
    uint32_t w = mem_linear(work_frame.segment, 0), v = mem_linear(video_memory.segment, 0);
    return (w > v ? w - v : v - w) < frame_bytes;
}

// Row y is filtered from rows y - 1 .. y + 1 of the complemented snapshot,
// and the snapshot of row y + 2 is taken while row y is filtered, a block at
// a time: row y + 2 of video memory is not yet overwritten. Each row is done
// in blocks from x = 0; the borders at x = 0 and 319 are put back as they
// were. Then the pixels with an undecided draw are done again.
template <class Pass>
inline void walk_melt_rows() {
    constexpr int row = screen_width;
    constexpr int block = Pass::block;
    static_assert(row % block == 0);
    const uint8_t* from = mem_segment_bytes(video_memory.segment);
    uint8_t* w = mem_segment_bytes(work_frame.segment);
    uint8_t* v = mem_segment_bytes(video_memory.segment);
    const uint32_t seed = random_seed;

    // Pixel x of row 1 draws first with draw 2x - 1; the left border's lane
    // gets the seed before the pass's.
    constexpr GeneratorJump two_steps = generator_jump(2);
    uint32_t first_draws[block];
    uint32_t draw = apply_jump(one_step_back, seed);
    for (uint32_t& x : first_draws) {
        x = draw;
        draw = apply_jump(two_steps, draw);
    }
    alignas(64) uint32_t lanes[4][block / 4];
    for (uint32_t part = 0; part < 4; ++part)
        for (uint32_t lane = 0; lane < block / 4; ++lane) lanes[part][lane] = Pass::lane_seed(first_draws, part, lane);
    typename Pass::Seeds row_start, s;
    Pass::load_seeds(row_start, lanes);
    typename Pass::Jump next_block, next_row;
    Pass::make_jump(next_block, generator_jump(2 * block));
    Pass::make_jump(next_row, generator_jump(2 * melt_row_pixels));

    // The work frame need not lie on `block` bytes as video memory does: with
    // skewed_work_stores the snapshot's stores into it, from row 3 on, are
    // `skew` bytes on from the rows' blocks so that each falls within a block
    // of it; the last one ends with the picture.
    const int skew = Pass::skewed_work_stores ? static_cast<int>((0u - reinterpret_cast<uintptr_t>(w)) % block) : 0;
    const int last_store = static_cast<int>(picture_bytes) - block;
    for (int y = 0; y <= 2; ++y)
        for (int x = 0; x < row; x += block) {
            const int at = y * row + x;
            Pass::snapshot(from + at, Pass::ring_row(y) + x, from + at, w + at);
        }
    if constexpr (Pass::skewed_work_stores) Pass::copy(from + 3 * row + skew - block, w + 3 * row + skew - block);
    for (int y = 1; y <= melt_rows; ++y) {
        const uint8_t* n_ = Pass::ring_row(y - 1);
        const uint8_t* h_ = Pass::ring_row(y);
        const uint8_t* s_ = Pass::ring_row(y + 1);
        const bool ahead = y + 2 < screen_height;
        const int ahead_at = (y + 2) * row;
        uint8_t* ahead_ring = Pass::ring_row(y + 2);
        uint8_t* out = v + y * row;
        s = row_start;
#if !defined(__clang__)
#pragma GCC unroll 10
#endif
        for (int x = 0; x < row; x += block) {
            if (ahead) {
                const int at = Pass::skewed_work_stores ? std::min(ahead_at + x + skew, last_store) : ahead_at + x;
                Pass::snapshot(from + ahead_at + x, ahead_ring + x, from + at, w + at);
            }
            Pass::filter(n_ + x, h_ + x, s_ + x, out + x, s);
            Pass::advance(s, next_block);
        }
        out[0] = w[y * row];
        out[row - 1] = w[y * row + row - 1];
        Pass::advance(row_start, next_row);
    }
    redo_undecided_pixels(seed);
    random_seed = apply_jump(whole_melt_pass, seed);
}
