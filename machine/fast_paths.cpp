// The versions of the hot operations the modelled PC chooses from. The fast ones reach frames as plain memory, which only the model
// allows; the SSE2 and AVX2 versions are x86-64's, and AVX2 is used only
// where the processor says it has it.
#include "machine/fast_paths.h"

#include "machine/frame_copy_fast.h"
#include "machine/frames.h"
#include "melt/melt.h"
#include "melt/melt_fast.h"
#include "ribbon/ribbon.h"
#include "ribbon/ribbon_fast.h"

namespace {

constexpr FastPaths straightforward{copy_frame_reference, ribbon_update_reference, melt_pass_reference};

}  // namespace

FastPaths fast_paths = straightforward;

FastPaths straightforward_paths() { return straightforward; }

FastPaths fastest_paths() {
    FastPaths paths{copy_frame_fast, ribbon_update_fast, melt_pass_reference};
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    paths.melt_pass = avx2 ? melt_pass_avx2 : melt_pass_sse2;
    if (avx2) paths.ribbon_update = ribbon_update_avx2;
#endif
    return paths;
}
