// The key scripts of the golden runs, and how a run is summed up: the exit,
// the frames shown, a running hash over every frame shown, and hashes of the
// final video memory and DAC. The hashes are those of ribbonmelt-trace and the
// DOS build's frame hashes, so a digest can be checked against either.
#pragma once

#include <cstdint>
#include <string>

#include "hosts/common/frame_hash.h"
#include "hosts/headless/headless.h"

struct GoldenScript {
    const char* name;
    const char* keys;         // as for --keys
    uint64_t frames;          // as for --frames; 0: the frame of the last key
    uint32_t memory_kb;       // as for --memory
    bool fpu;                 // false: as for --no-fpu
    bool long_run;            // left out of the sanitizer build
};

// Frame counts of the long runs. Under the sanitizers the long run is
// replaced by the shorter one beside it.
constexpr const char* golden_long_keys = "100000:esc,200000:esc";
constexpr const char* golden_shorter_keys = "6000:esc,10000:esc";

inline constexpr GoldenScript golden_scripts[] = {
    // The two phases and the ways a run ends.
    {"ribbon_until_frame_limit", "", 3000, 600, true, false},
    {"both_phases_ended_by_esc", "1000:esc,1300:esc", 0, 600, true, false},
    {"melt_until_frame_limit", "700:esc", 1200, 600, true, false},
    {"esc_on_the_first_frames", "1:esc,2:esc", 0, 600, true, false},
    {"ctrl_bracket_is_esc", "500:27,800:27", 0, 600, true, false},
    // Space pauses until the next key, which has no other effect.
    {"space_resumed_by_a_letter", "300:space,400:a,700:esc,900:esc", 0, 600, true, false},
    {"space_resumed_by_esc", "300:space,400:esc,700:esc,900:esc", 0, 600, true, false},
    {"space_resumed_by_space", "300:space,301:space,700:esc,800:space,801:space,900:esc", 0, 600,
     true, false},
    {"space_with_keys_waiting", "300:space,300:esc,300:esc,700:space,700:esc,700:b,900:esc", 0, 600,
     true, false},
    {"space_in_melt_resumed_by_esc", "400:esc,500:space,600:esc,900:esc", 0, 600, true, false},
    {"space_never_answered", "250:space", 0, 600, true, false},
    // Keys the phases ignore.
    {"ignored_keys", "100:00,150:plus,200:minus,210:plus,250:a,300:z,350:enter,360:7,400:esc,"
                     "450:plus,460:minus,500:00,550:q,600:esc",
     0, 600, true, false},
    {"plus_and_minus_held", "50:plus,51:plus,52:plus,53:minus,54:plus,55:plus,56:plus,57:plus,"
                            "58:minus,59:minus,2000:esc,2100:esc",
     0, 600, true, false},
    // Keys typed faster than frames: one a frame, in order; the 16th of a
    // full buffer is dropped.
    {"several_keys_in_one_frame", "300:a,300:b,300:esc,300:c,600:esc", 0, 600, true, false},
    {"full_buffer_drops_the_16th",
     "300:a,300:b,300:c,300:d,300:e,300:f,300:g,300:h,300:i,300:j,300:k,300:l,300:m,300:n,"
     "300:esc,300:esc",
     700, 600, true, false},
    // Start-up failures.
    {"first_frame_not_allocated", "", 0, 80, true, false},
    {"second_frame_not_allocated", "", 0, 120, true, false},
    {"just_enough_memory", "200:esc,300:esc", 0, 156, true, false},
    {"no_coprocessor", "100:esc,200:esc", 0, 600, false, false},
    // Long runs through both phases.
    {"long_run", golden_long_keys, 0, 600, true, true},
    {"shorter_long_run", golden_shorter_keys, 0, 600, true, false},
};

struct GoldenDigest {
    int exit_code;
    bool ended_by_host;
    uint64_t frames;
    uint64_t frames_hash;  // running hash over every frame shown
    uint64_t video_hash;   // all 65,536 bytes of video memory at the end
    uint64_t dac_hash;     // the 768 DAC levels, r g b per index
    uint8_t shown_mode;    // the video mode of every frame shown (0xFF: it changed)
    uint8_t final_mode;    // the video mode at the end
};

// Runs the script through the headless host, as ribbonmelt-capture does.
// Returns false when the script does not parse.
inline bool run_golden_script(const GoldenScript& script, GoldenDigest* digest, std::string* error) {
    HeadlessRun run;
    if (!parse_key_script(script.keys, &run.keys, error)) return false;
    run.machine.conventional_kb = script.memory_kb;
    run.machine.fpu = script.fpu;
    run.frame_limit = script.frames != 0 ? script.frames : run.keys.empty() ? 0 : run.keys.back().frame;
    uint64_t chain = frame_hash_start;
    int shown_mode = -1;
    run.on_frame = [&](uint64_t) {
        chain = hash_frame(chain, machine_video());
        shown_mode = shown_mode == -1 || shown_mode == machine_mode ? machine_mode : 0xFF;
    };
    HeadlessResult result = run_headless(run);
    if (!result.loaded) {
        *error = "the program did not load";
        return false;
    }
    *digest = GoldenDigest{result.exit_code, result.ended_by_host, result.frames, chain,
                           hash_frame(frame_hash_start, result.video.data()),
                           hash_dac(result.dac),
                           static_cast<uint8_t>(shown_mode == -1 ? 0 : shown_mode), result.mode};
    return true;
}
