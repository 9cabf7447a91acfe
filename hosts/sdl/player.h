// The window's player: a session's keys replayed frame for frame, a pause of
// its own that the program never sees, steps one frame forward and back, and
// new branches of the session where the user types.
//
// The timeline is every key of the session in order, those the machine has
// been given (the first `delivered`) and those still to come from a loaded
// script. Going back re-runs the program from the start with the timeline,
// unseen, to the frame wanted; the pictures of the last frames shown are kept
// (video memory and DAC), so that stepping back through them costs nothing.
// A re-run costs what a headless run to that frame costs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/common/key_script.h"
#include "machine/screen.h"

// Pictures kept for stepping back without a re-run: ten seconds of frames.
constexpr uint64_t player_kept_frames = 701;

struct PlayerPicture {
    uint64_t frame = 0;  // 0: none kept here
    uint8_t video[frame_bytes];
    uint8_t dac[256][3];
};

struct Player {
    std::vector<ScheduledKey> timeline;
    size_t delivered = 0;
    bool used = false;     // a script was loaded or a player key pressed: the title counts frames
    bool paused = false;   // the player's pause, not the program's
    bool step = false;     // pause again at the next frame
    uint64_t view = 0;     // the frame shown while the player holds (<= the machine's)
    uint64_t seek_to = 0;  // frames up to this one run unseen; 0: none
    bool pause_after_seek = false;
    bool restart = false;  // the run was ended to start again from the first frame
    std::vector<PlayerPicture> kept;  // player_kept_frames of them, by frame % count
};

extern Player player;

void player_reset();

// A loaded session: its keys (sorted by frame), and the frame to open paused
// at (0: play from the first frame).
void player_load(const std::vector<ScheduledKey>& keys, uint64_t at);

// A (re)start of the machine: no key given yet.
void player_run_begins();

// The next timeline key due by `frame` (at a frame's poll), or at once
// whatever its frame (at the program's wait, as a replay answers a pause).
// Returns false when there is none; else the key counts as given.
bool player_next_due(uint64_t frame, ScheduledKey* key);
bool player_next_any(ScheduledKey* key);
bool player_keys_left();

// The user typed a key at `frame`: the timeline's keys after that frame are
// dropped (returned: how many), and the key joins the timeline as given.
size_t player_branch(uint64_t frame);
void player_typed(uint64_t frame, uint16_t key);

// The keys given so far, as a session records them.
std::vector<ScheduledKey> player_given_keys();

// Pictures of frames shown.
void player_keep(uint64_t frame, const uint8_t* video, const uint8_t (*dac)[3]);
const PlayerPicture* player_picture(uint64_t frame);  // nullptr when not kept

// Starts a run unseen to `frame`, holding there if `pause` (else playing on);
// the caller ends the current run. Pictures from that run on are kept anew.
void player_seek(uint64_t frame, bool pause);
// At a frame's poll during a seek: true while the frame is not to be shown.
// The last frame of the seek returns false and puts the player there.
bool player_seeking(uint64_t frame);

// What the title says of the player: "frame N", paused or not.
std::string player_title(uint64_t frame);
