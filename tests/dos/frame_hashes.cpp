// Runs the program headless on the modelled machine for a key script and
// writes the hash of the video window at every shown frame, as the scripted
// DOS build does: FNV-1a over the window's 16,384 little-endian dwords, one
// 32-bit little-endian hash per frame.
//
//   ribbonmelt_frame_hashes SCRIPT OUTPUT
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hosts/common/frame_hash.h"
#include "hosts/headless/headless.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ribbonmelt_frame_hashes SCRIPT OUTPUT\n");
        return 2;
    }
    HeadlessRun run;
    std::string error;
    if (!parse_key_script(argv[1], &run.keys, &error) || run.keys.empty()) {
        std::fprintf(stderr, "ribbonmelt_frame_hashes: %s\n", error.empty() ? "no keys" : error.c_str());
        return 2;
    }
    run.frame_limit = run.keys.back().frame;
    std::vector<uint8_t> hashes;
    run.on_frame = [&](uint64_t) {
        const uint8_t* v = machine_video();
        uint32_t h = frame_hash32_start;
        for (uint32_t i = 0; i < frame_bytes; i += 4)
            h = frame_hash32_step(h, uint32_t{v[i]} | uint32_t{v[i + 1]} << 8 | uint32_t{v[i + 2]} << 16 |
                                         uint32_t{v[i + 3]} << 24);
        for (int k = 0; k < 4; ++k) hashes.push_back(static_cast<uint8_t>(h >> (8 * k)));
    };
    HeadlessResult result = run_headless(run);
    std::FILE* f = std::fopen(argv[2], "wb");
    if (f == nullptr || std::fwrite(hashes.data(), 1, hashes.size(), f) != hashes.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "ribbonmelt_frame_hashes: cannot write %s\n", argv[2]);
        return 1;
    }
    return result.exit_code;
}
