// The versions of the hot operations the modelled PC chooses from. The fast
// ones reach frames as plain memory, which only the model allows; the SSE2,
// AVX2 and AVX-512 versions are x86-64's, each used only where the processor
// says it has its unit (machine/cpu.h).
#include "machine/fast_paths.h"

#include "machine/cpu.h"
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

FastPaths fast_paths_up_to(VectorUnit widest) {
    FastPaths paths{copy_frame_fast, ribbon_update_fast, melt_pass_reference};
#if defined(__x86_64__)
    auto usable = [widest](VectorUnit unit) { return unit <= widest && cpu_has(unit); };
    paths.melt_pass = usable(VectorUnit::avx512) ? melt_pass_avx512
                      : usable(VectorUnit::avx2) ? melt_pass_avx2
                                                 : melt_pass_sse2;
    if (usable(VectorUnit::avx2)) paths.ribbon_update = ribbon_update_avx2;
#elif defined(__wasm_simd128__)
    paths.melt_pass = melt_pass_simd128;  // the page loads this build only where the browser has SIMD128
    (void)widest;
#else
    (void)widest;
#endif
    return paths;
}

FastPaths fastest_paths() { return fast_paths_up_to(widest_vector_unit()); }
