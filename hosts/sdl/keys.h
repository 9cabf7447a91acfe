// Keyboard events of the window turned into the keys a PC's BIOS would have
// put in its buffer: a character code for what was typed (the user's layout
// and Shift applied), control codes for Enter, Backspace, Tab, Esc and
// Ctrl+letter, and 0 for keys without a character. A few keys belong to the
// host and never reach the program.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

enum class HostKey { none, toggle_fullscreen, screenshot, player_pause, step_back, step_forward };

// What is carried from one event to the next. A key press whose character is
// still to come as text waits here until the text arrives or the batch of
// events ends.
struct KeyTranslation {
    bool pending = false;       // a press with no key delivered yet
    bool text_allowed = true;   // false after a press that gave a code of its own
};

// Feeds one event. Keys for the program are appended to `keys` as BIOS words
// (the scan code byte is left 0: the program reads only the character). A key
// the host keeps for itself is returned instead.
HostKey translate_event(KeyTranslation& state, const SDL_Event& event,
                        std::vector<uint16_t>& keys);

// Ends a batch of events (SDL delivers a press and its text together): a press
// that brought no text is a key without a character.
void translate_flush(KeyTranslation& state, std::vector<uint16_t>& keys);

// The code-page 437 character for a Unicode code point, or -1 when there is
// none (controls included).
int cp437_from_unicode(uint32_t code_point);
