// The ribbon frame at the machine's speed, where the program runs on the
// modelled PC and can reach its frames as plain memory. It draws exactly
// what ribbon_update_reference draws.
#pragma once

#include <cstdint>

#include "ribbon/ribbon.h"

// Each time's endpoints are computed once and kept until the delayed
// negative draws them again; the splats go straight into the frame.
void ribbon_update_fast(int32_t t);
#if defined(__x86_64__)
void ribbon_update_avx2(int32_t t);  // the same, only where the CPU has AVX2
#endif

// segment_coordinate, by a quicker way where that gives the same value.
Fixed16 segment_coordinate_fast(Segment segment, int k, int32_t t);
// segment_splat_count, by double precision where that gives the same count.
int16_t segment_splat_count_fast(int32_t dx, int32_t dy);
// The same from double-precision sin and cos (the quicker way where the
// coprocessor's arithmetic is done in software); on any build.
Fixed16 segment_coordinate_from_double(Segment segment, int k, int32_t t);
