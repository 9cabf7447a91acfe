// The golden runs: what each script of golden_scripts.h shows, recorded from a
// build whose frames were checked against the first frame's draws and the
// palette's levels worked out by hand (FirstFrame.*, UploadPalette.*), against
// the same program on the web build's software arithmetic (ribbonmelt-trace-soft)
// and against RIBBTEST.COM in DOSBox (see tests/golden/README.md). Regenerate it, from the top of the source tree after
// building, only when a change to what the demo draws is intended:
//
//     build/tests/golden/ribbonmelt-golden-table tests/golden/golden_table.h
//
// exit code, ended by the host, frames shown, hash over every frame shown,
// hash of the final video memory, hash of the final DAC, video mode of the
// frames shown, video mode at the end. The hashes are those of ribbonmelt-trace.
#pragma once

#include "golden_scripts.h"

struct GoldenEntry {
    const char* name;
    GoldenDigest digest;
};

inline constexpr GoldenEntry golden_table[] = {
    {"ribbon_until_frame_limit",
     {0, true, 3000, 0x5ff660869fe80684ull, 0xd16bb4668e1bd212ull, 0xc70f7c72bb4b60c7ull, 0x13, 0x03}},
    {"both_phases_ended_by_esc",
     {0, false, 1300, 0xe2fb677539522380ull, 0x7f4ce363ce93fae2ull, 0xc70f7c72bb4b60c7ull, 0x13, 0x03}},
    {"melt_until_frame_limit",
     {0, true, 1200, 0xbe2af7ac1914d253ull, 0x7653e9945498c9feull, 0xc70f7c72bb4b60c7ull, 0x13, 0x03}},
    {"esc_on_the_first_frames",
     {0, false, 2, 0x12c81a16d0570d32ull, 0x0b5375842b0aef59ull, 0xc70f7c72bb4b60c7ull, 0x13, 0x03}},
    {"ctrl_bracket_is_esc",
     {0, false, 800, 0x28945435a89eb189ull, 0xadcec31465099e29ull, 0xc70f7c72bb4b60c7ull, 0x13, 0x03}},
    {"space_resumed_by_a_letter",
     {0, false, 900, 0xfcf8c4c467009ef1ull, 0xd0d332425bf3a065ull, 0xc70f7c72bb4b60c7ull, 0x13, 0x03}},
    {"space_resumed_by_esc",
     {0, false, 900, 0xfcf8c4c467009ef1ull, 0xd0d332425bf3a065ull, 0xc70f7c72bb4b60c7ull, 0x13, 0x03}},
    {"space_resumed_by_space",
     {0, false, 900, 0xfcf8c4c467009ef1ull, 0xd0d332425bf3a065ull, 0xc70f7c72bb4b60c7ull, 0x13, 0x03}},
    {"space_with_keys_waiting",
     {0, false, 900, 0x462c18ee4efcca6cull, 0x13401a8d26bf6951ull, 0xc70f7c72bb4b60c7ull, 0x13, 0x03}},
    {"space_in_melt_resumed_by_esc",
     {0, false, 900, 0xb43dcce6adcc149dull, 0x28255c095326c826ull, 0xc70f7c72bb4b60c7ull, 0x13, 0x03}},
    {"space_never_answered",
     {0, true, 250, 0xfeb08f2364874a6bull, 0x9e343098afef5365ull, 0xc70f7c72bb4b60c7ull, 0x13, 0x03}},
    {"ignored_keys",
     {0, false, 600, 0x17c272b43a4f572dull, 0xa5ae75fe311a5107ull, 0xc70f7c72bb4b60c7ull, 0x13, 0x03}},
    {"plus_and_minus_held",
     {0, false, 2100, 0x734c7fd7564cc4c4ull, 0xd505c80ff84f2ceaull, 0xc70f7c72bb4b60c7ull, 0x13, 0x03}},
    {"several_keys_in_one_frame",
     {0, false, 600, 0x83c152afee8296e6ull, 0xbaa249ceedcd8ff6ull, 0xc70f7c72bb4b60c7ull, 0x13, 0x03}},
    {"full_buffer_drops_the_16th",
     {0, true, 700, 0x8a7f086ea34c9173ull, 0x0feddc466b5c8c3bull, 0xc70f7c72bb4b60c7ull, 0x13, 0x03}},
    {"first_frame_not_allocated",
     {1, false, 0, 0xcbf29ce484222325ull, 0x36934be680ea08ecull, 0xfa58f738c1e2730aull, 0x00, 0x03}},
    {"second_frame_not_allocated",
     {1, false, 0, 0xcbf29ce484222325ull, 0x36934be680ea08ecull, 0xfa58f738c1e2730aull, 0x00, 0x03}},
    {"just_enough_memory",
     {0, false, 300, 0xcf8b5904a0180854ull, 0xf53fc6882b1b316cull, 0xc70f7c72bb4b60c7ull, 0x13, 0x03}},
    {"no_coprocessor",
     {255, false, 0, 0xcbf29ce484222325ull, 0x36934be680ea08ecull, 0xfa58f738c1e2730aull, 0x00, 0x03}},
    {"long_run",
     {0, false, 200000, 0x4e7ce480bb6404a9ull, 0x670cacd6f57c4e62ull, 0xc70f7c72bb4b60c7ull, 0x13, 0x03}},
    {"shorter_long_run",
     {0, false, 10000, 0x24078440e0115111ull, 0x312725c19ec2589dull, 0xc70f7c72bb4b60c7ull, 0x13, 0x03}},
};
