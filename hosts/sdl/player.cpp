/*
 * Keeps the session's keys and a ring of recent pictures in one global player. The delivered count
 * splits the timeline into keys given and keys to come: fetching a key moves it on, and a new run
 * sets it back to 0 so that the same keys are given again. A seek only sets a target;
 * player_seeking, asked at the frames that follow, ends it.
 */
#include "hosts/sdl/player.h"

#include <cstring>

Player player;

void player_reset() {
    // The picture buffer is carried across the reset to spare a new allocation; frame 0 then marks
    // each slot empty.
    std::vector<PlayerPicture> kept = std::move(player.kept);
    player = Player{};
    player.kept = std::move(kept);
    for (PlayerPicture& p : player.kept) p.frame = 0;
}

void player_load(const std::vector<ScheduledKey>& keys, uint64_t at) {
    player.timeline = keys;
    player.delivered = 0;
    player.used = true;
    if (at != 0) player_seek(at, true);
}

void player_run_begins() { player.delivered = 0; }

bool player_next_due(uint64_t frame, ScheduledKey* key) {
    if (player.delivered >= player.timeline.size() || player.timeline[player.delivered].frame > frame)
        return false;
    *key = player.timeline[player.delivered++];
    return true;
}

bool player_next_any(ScheduledKey* key) {
    if (player.delivered >= player.timeline.size()) return false;
    *key = player.timeline[player.delivered++];
    return true;
}

bool player_keys_left() { return player.delivered < player.timeline.size(); }

// With keys at frames 10, 20 and 30, branching at 20 keeps two and returns 1.
size_t player_branch(uint64_t frame) {
    size_t keep = 0;
    while (keep < player.timeline.size() && player.timeline[keep].frame <= frame) ++keep;
    const size_t dropped = player.timeline.size() - keep;
    player.timeline.resize(keep);
    if (player.delivered > keep) player.delivered = keep;
    return dropped;
}

void player_typed(uint64_t frame, uint16_t key) {
    player_branch(frame);
    // Inserted at the delivered mark, so keys already due but not yet given stay behind it.
    player.timeline.insert(player.timeline.begin() + static_cast<std::ptrdiff_t>(player.delivered),
                           ScheduledKey{frame, key});
    ++player.delivered;
}

std::vector<ScheduledKey> player_given_keys() {
    return std::vector<ScheduledKey>(player.timeline.begin(),
                                     player.timeline.begin() +
                                         static_cast<std::ptrdiff_t>(player.delivered));
}

void player_keep(uint64_t frame, const uint8_t* video, const uint8_t (*dac)[3]) {
    if (player.kept.empty()) player.kept.resize(player_kept_frames);
    // Frames 701 apart share a slot, so frame 702 overwrites frame 1; the stored number tells
    // player_picture which one is there.
    PlayerPicture& p = player.kept[frame % player_kept_frames];
    p.frame = frame;
    std::memcpy(p.video, video, sizeof p.video);
    std::memcpy(p.dac, dac, sizeof p.dac);
}

const PlayerPicture* player_picture(uint64_t frame) {
    if (frame == 0 || player.kept.empty()) return nullptr;
    const PlayerPicture& p = player.kept[frame % player_kept_frames];
    return p.frame == frame ? &p : nullptr;
}

void player_seek(uint64_t frame, bool pause) {
    player.seek_to = frame;
    player.pause_after_seek = pause;
    player.step = false;
    // Pictures from the run that is ending are of no use: frames after the
    // target would be shown as if they came next.
    for (PlayerPicture& p : player.kept) p.frame = 0;
}

bool player_seeking(uint64_t frame) {
    if (player.seek_to == 0) return false;
    if (frame < player.seek_to) return true;
    // Reached at the target frame: clearing it first makes later calls return false without
    // touching pause or view again.
    player.seek_to = 0;
    player.paused = player.pause_after_seek;
    player.view = frame;
    return false;
}

std::string player_title(uint64_t frame) {
    std::string title = "frame " + std::to_string(player.paused ? player.view : frame);
    if (player.paused)
        title += " - player paused (F5 plays, F6/F7 step back/forward)";
    else if (player_keys_left())
        title += " - replaying the session";
    return title;
}
