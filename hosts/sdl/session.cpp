/*
 * Gathers keys and screenshot notes in the order they happen, then writes them as one text with
 * the notes ahead of the script.
 */
#include "hosts/sdl/session.h"

void session_key(Session& session, uint64_t frame, uint16_t key) {
    session.keys.push_back(ScheduledKey{frame, key});
}

void session_screenshot(Session& session, uint64_t frame, const std::string& name) {
    session.notes.push_back("F12 at frame " + std::to_string(frame) + ": " + name);
}

std::string session_text(const Session& session, uint64_t frames_shown) {
    std::string text =
        "# ribbonmelt session: the keys the program was given, FRAME:KEY\n"
        "# " + std::to_string(frames_shown) + " frames shown; replay with\n"
        "# ribbonmelt-capture --keys @FILE --frames " + std::to_string(frames_shown) + "\n";
    // The "# " is added only here, which keeps notes apart from the keys.
    for (const std::string& note : session.notes) text += "# " + note + "\n";
    text += format_key_script(session.keys) + "\n";
    return text;
}
