// ribbonmelt-trace: runs the program headless like the capture tool and
// prints one line that sums up everything it showed: the exit code, the
// frames shown, a running hash over every frame's video memory and a hash of
// the final DAC. Built once with the native long double and once with the
// software extended precision of the web build, so that the two can be
// compared frame by frame over long runs.
//   ribbonmelt-trace KEYSCRIPT [FRAMES]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hosts/common/frame_hash.h"
#include "hosts/headless/headless.h"
#include "machine/fast_paths.h"

int main(int argc, char** argv) {
    fast_paths = fastest_paths();
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: ribbonmelt-trace KEYSCRIPT [FRAMES]\n");
        return 2;
    }
    HeadlessRun run;
    std::string error;
    if (!parse_key_script(argv[1], &run.keys, &error)) {
        std::fprintf(stderr, "ribbonmelt-trace: %s\n", error.c_str());
        return 2;
    }
    run.frame_limit = argc == 3 ? std::strtoull(argv[2], nullptr, 10)
                                : run.keys.empty() ? 0 : run.keys.back().frame;
    uint64_t chain = frame_hash_start;
    run.on_frame = [&chain](uint64_t) { chain = hash_frame(chain, machine_video()); };
    HeadlessResult result = run_headless(run);
    std::printf("exit=%d frames=%llu frame_hash=%016llx video_hash=%016llx dac_hash=%016llx\n",
                 result.exit_code, static_cast<unsigned long long>(result.frames),
                 static_cast<unsigned long long>(chain),
                 static_cast<unsigned long long>(hash_frame(frame_hash_start, result.video.data())),
                 static_cast<unsigned long long>(hash_dac(result.dac)));
    return result.exit_code;
}
