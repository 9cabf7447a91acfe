// A record of the keys that reached the machine's keyboard in a window
// session, kept or dropped by a full buffer, each with the frame at which it
// arrived: a key script that ribbonmelt-capture replays to the same frames.
// Screenshots taken are noted in comment lines with their frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/common/key_script.h"

struct Session {
    std::vector<ScheduledKey> keys;
    std::vector<std::string> notes;  // comment lines, without the "# "
};

void session_key(Session& session, uint64_t frame, uint16_t key);
void session_screenshot(Session& session, uint64_t frame, const std::string& name);

// The file's text: comment lines (what it is, how many frames were shown,
// the screenshots), then the script on one line.
std::string session_text(const Session& session, uint64_t frames_shown);
