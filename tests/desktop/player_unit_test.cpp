// The window player's timeline and kept pictures, without a display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/sdl/player.h"

namespace {

std::vector<ScheduledKey> keys(const std::string& script) {
    std::vector<ScheduledKey> k;
    std::string error;
    EXPECT_TRUE(parse_key_script(script, &k, &error)) << error;
    return k;
}

std::string given() { return format_key_script(player_given_keys()); }

// Gives what a frame's poll gives.
std::string due(uint64_t frame) {
    std::string out;
    ScheduledKey k;
    while (player_next_due(frame, &k)) out += format_key_script({k}) + ";";
    return out;
}

class PlayerTimeline : public ::testing::Test {
   protected:
    void SetUp() override { player_reset(); }
    void TearDown() override { player_reset(); }
};

TEST_F(PlayerTimeline, ReplaysAndATypedKeyBranchesAfterTheKeysOfItsFrame) {
    player_load(keys("10:a,20:b,20:c,30:d,40:e"), 0);
    player_run_begins();
    EXPECT_EQ(due(9), "");
    EXPECT_EQ(due(20), "10:a;20:b;20:c;");
    EXPECT_TRUE(player_keys_left());
    // Typed at frame 20: the session's keys of frame 20 stay before it, the
    // later ones go.
    EXPECT_EQ(player_branch(20), 2u);
    player_typed(20, bios_key_for_char('x'));
    EXPECT_EQ(given(), "10:a,20:b,20:c,20:x");
    EXPECT_FALSE(player_keys_left());
    EXPECT_EQ(due(1000), "");

    // A pause answered by the next key, whatever its frame, as a replay does.
    player_load(keys("10:space,50:q"), 0);
    player_run_begins();
    EXPECT_EQ(due(10), "10:space;");
    ScheduledKey k;
    ASSERT_TRUE(player_next_any(&k));
    EXPECT_EQ(k.frame, 50u);
    EXPECT_FALSE(player_next_any(&k));
    EXPECT_EQ(given(), "10:space,50:q");
}

// The user steps back to frame 25 after the machine has given keys up to
// frame 40, and types there: the keys given after 25 are no longer part of
// the session, and the run again from the start gives only those before.
TEST_F(PlayerTimeline, ABranchAtAnEarlierFrameDropsKeysAlreadyGiven) {
    player_load(keys("10:a,20:b,30:c,40:d,50:e"), 0);
    player_run_begins();
    EXPECT_EQ(due(40), "10:a;20:b;30:c;40:d;");
    EXPECT_EQ(player_branch(25), 3u);
    player_run_begins();
    EXPECT_EQ(due(25), "10:a;20:b;");
    player_typed(25, bios_key_for_char('x'));
    EXPECT_EQ(given(), "10:a,20:b,25:x");
    player_run_begins();  // and once more from the start: the branch is the session
    EXPECT_EQ(due(100), "10:a;20:b;25:x;");
}

TEST_F(PlayerTimeline, KeepsTheLastFramesPicturesAndForgetsThemOnASeek) {
    uint8_t video[frame_bytes], dac[256][3] = {};
    const uint64_t last = player_kept_frames + 5;
    for (uint64_t f = 1; f <= last; ++f) {
        video[0] = static_cast<uint8_t>(f);
        video[frame_bytes - 1] = static_cast<uint8_t>(f >> 8);
        dac[255][2] = static_cast<uint8_t>(f & 63);
        player_keep(f, video, dac);
    }
    for (uint64_t f : {uint64_t{0}, uint64_t{1}, uint64_t{5}, last + 1})
        EXPECT_EQ(player_picture(f), nullptr) << f;
    for (uint64_t f : {uint64_t{6}, last - 1, last}) {
        const PlayerPicture* p = player_picture(f);
        ASSERT_NE(p, nullptr) << f;
        EXPECT_EQ(p->video[0], static_cast<uint8_t>(f));
        EXPECT_EQ(p->video[frame_bytes - 1], static_cast<uint8_t>(f >> 8));
        EXPECT_EQ(p->dac[255][2], f & 63);
    }
    // A run to frame 100 from the start: only the frames it shows count.
    player_seek(100, true);
    EXPECT_EQ(player_picture(last), nullptr);
    for (uint64_t f = 1; f < 100; ++f) EXPECT_TRUE(player_seeking(f)) << f;
    EXPECT_FALSE(player_seeking(100));
    EXPECT_TRUE(player.paused);
    EXPECT_EQ(player.view, 100u);
    EXPECT_FALSE(player_seeking(101));
}

}  // namespace
