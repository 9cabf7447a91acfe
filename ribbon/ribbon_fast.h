// The ribbon frame at the machine's speed, where the program runs on the
// modelled PC and can reach its frames as plain memory. It draws exactly
// what ribbon_update_reference draws.
#pragma once

#include <cstdint>

#if !defined(RIBBONMELT_REAL_DOS)
#define RIBBONMELT_FAST_RIBBON 1
#else
#define RIBBONMELT_FAST_RIBBON 0
#endif

void ribbon_update_reference(int32_t t);

#if RIBBONMELT_FAST_RIBBON
// Each time's endpoints are computed once and kept until the delayed
// negative draws them again; the splats go straight into the frame.
void ribbon_update_fast(int32_t t);
// On unless a benchmark or test wants ribbon_update to run the reference.
extern bool ribbon_fast_enabled;
#endif
