// The host's key translation, the window's geometry and the screenshot
// numbering, without a display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/sdl/keys.h"
#include "hosts/sdl/window.h"
#include "hosts/sdl/screenshot.h"

namespace {

// One step of input: a press (sym and modifiers, optionally a repeat) or a
// piece of text, as SDL delivers them.
struct Input {
    // The table's strings are literals, so keeping a bare pointer to the text is enough. sym and
    // mod are read for a press only: feed() goes by whether text is null.
    SDL_Keycode sym = 0;
    uint16_t mod = 0;
    const char* text = nullptr;
    bool repeat = false;
};

// SDL reports an ordinary letter as a key press followed by a text event, so a typed letter in the
// tables is press() and then text(). A press standing alone is a key for which no text arrives,
// such as Enter or an arrow.
Input press(SDL_Keycode sym, uint16_t mod = KMOD_NONE) { return Input{sym, mod, nullptr}; }
Input text(const char* t) { return Input{0, 0, t}; }
Input repeated(SDL_Keycode sym) { return Input{sym, 0, nullptr, true}; }

// What a batch led to, split by receiver: keys holds the character codes meant for the program,
// host the actions the host keeps for itself. The order within each list is kept, but not the
// order between them.
struct Outcome {
    std::vector<uint16_t> keys;
    std::vector<HostKey> host;
};

// Feeds the inputs as one batch of events.
Outcome feed(const std::vector<Input>& inputs) {
    // One state serves the whole batch, because the meaning of a text event depends on the press
    // before it: "1" after Ctrl+1 is dropped, while "ok" without a press is typed.
    KeyTranslation state;
    Outcome out;
    for (const Input& in : inputs) {
        SDL_Event e{};
        if (in.text) {
            e.type = SDL_TEXTINPUT;
            SDL_strlcpy(e.text.text, in.text, sizeof e.text.text);
        } else {
            e.type = SDL_KEYDOWN;
            e.key.keysym.sym = in.sym;
            e.key.keysym.mod = in.mod;
            e.key.repeat = in.repeat;
        }
        // Codes are appended to out.keys, none or several per event, whereas a host action comes
        // back as the return value. Dropping HostKey::none lets an empty host list mean that no
        // host key was seen.
        HostKey h = translate_event(state, e, out.keys);
        if (h != HostKey::none) out.host.push_back(h);
    }
    // Ends the batch, so that a last press with no text after it is also settled before the codes
    // are compared.
    translate_flush(state, out.keys);
    return out;
}

struct KeyCase {
    const char* what;
    std::vector<Input> inputs;
    std::vector<uint16_t> keys;
};

// A key without a character still delivers one code, 0, as the arrows and F1 do; modifiers and
// locks alone deliver no code. Ctrl with a letter gives its place in the alphabet, so Ctrl+Z is
// 26.
TEST(KeyTranslation, GivesTheBiosCharacterCodes) {
    const KeyCase cases[] = {
        {"letter as typed", {press(SDLK_a), text("a")}, {'a'}},
        {"Shift gives the capital", {press(SDLK_a, KMOD_LSHIFT), text("A")}, {'A'}},
        {"the layout decides the character", {press(SDLK_q), text("a")}, {'a'}},
        {"shifted digit row", {press(SDLK_2, KMOD_RSHIFT), text("@")}, {'@'}},
        {"AltGr types its character", {press(SDLK_q, KMOD_RALT), text("@")}, {'@'}},
        {"space", {press(SDLK_SPACE), text(" ")}, {32}},
        {"plus from the keypad", {press(SDLK_KP_PLUS), text("+")}, {43}},
        {"accented letter in code page 437", {press(SDLK_e), text("\xC3\xA9")}, {0x82}},
        {"character outside the code page", {press(SDLK_e), text("\xE2\x82\xAC")}, {0}},
        {"Enter", {press(SDLK_RETURN)}, {13}},
        {"keypad Enter", {press(SDLK_KP_ENTER)}, {13}},
        {"Ctrl+Enter", {press(SDLK_RETURN, KMOD_LCTRL)}, {10}},
        {"Backspace", {press(SDLK_BACKSPACE)}, {8}},
        {"Tab", {press(SDLK_TAB)}, {9}},
        {"Shift+Tab has no character", {press(SDLK_TAB, KMOD_LSHIFT)}, {0}},
        {"Esc", {press(SDLK_ESCAPE)}, {27}},
        {"Ctrl+A", {press(SDLK_a, KMOD_LCTRL)}, {1}},
        {"Ctrl+Shift+C", {press(SDLK_c, KMOD_RCTRL | KMOD_LSHIFT)}, {3}},
        {"Ctrl+Z", {press(SDLK_z, KMOD_LCTRL)}, {26}},
        {"Ctrl+[ acts as Esc", {press(SDLK_LEFTBRACKET, KMOD_LCTRL)}, {27}},
        {"Ctrl+digit: no character, and its text is not typed",
         {press(SDLK_1, KMOD_LCTRL), text("1")}, {0}},
        {"Alt+letter: no character, and its text is not typed",
         {press(SDLK_x, KMOD_LALT), text("x")}, {0}},
        {"arrow", {press(SDLK_UP)}, {0}},
        {"function key", {press(SDLK_F1)}, {0}},
        {"Delete", {press(SDLK_DELETE)}, {0}},
        {"modifiers and locks alone give nothing",
         {press(SDLK_LSHIFT), press(SDLK_RCTRL), press(SDLK_LALT), press(SDLK_CAPSLOCK)}, {}},
        {"auto-repeat delivers repeats",
         {press(SDLK_a), text("a"), repeated(SDLK_a), text("a"), repeated(SDLK_a), text("a")},
         {'a', 'a', 'a'}},
        {"several presses in one batch keep their order",
         {press(SDLK_a), text("a"), press(SDLK_DOWN), press(SDLK_ESCAPE), press(SDLK_b), text("b")},
         {'a', 0, 27, 'b'}},
        {"an input method's text without a press", {text("ok")}, {'o', 'k'}},
    };
    for (const KeyCase& c : cases) {
        Outcome out = feed(c.inputs);
        EXPECT_EQ(out.keys, c.keys) << c.what;
        // An ordinary key must not set off a host action as well.
        EXPECT_TRUE(out.host.empty()) << c.what;
    }
}

// Repeats are treated by action: Pause and F5, each pressed and repeated, give two entries from
// four inputs, while F6 pressed and repeated steps back twice. Right Alt counts as Alt with Enter,
// although with Q it types a character.
TEST(KeyTranslation, KeepsItsOwnKeysFromTheProgram) {
    struct HostCase {
        const char* what;
        std::vector<Input> inputs;
        std::vector<HostKey> host;
    } cases[] = {
        {"F11", {press(SDLK_F11)}, {HostKey::toggle_fullscreen}},
        {"Alt+Enter", {press(SDLK_RETURN, KMOD_LALT)}, {HostKey::toggle_fullscreen}},
        {"right Alt+Enter", {press(SDLK_RETURN, KMOD_RALT)}, {HostKey::toggle_fullscreen}},
        {"F12", {press(SDLK_F12)}, {HostKey::screenshot}},
        {"held F12 takes one screenshot", {press(SDLK_F12), repeated(SDLK_F12)}, {HostKey::screenshot}},
        {"Pause and F5, held", {press(SDLK_PAUSE), repeated(SDLK_PAUSE), press(SDLK_F5), repeated(SDLK_F5)},
         {HostKey::player_pause, HostKey::player_pause}},
        {"held F6 and F7 go on stepping", {press(SDLK_F6), repeated(SDLK_F6), press(SDLK_F7)},
         {HostKey::step_back, HostKey::step_back, HostKey::step_forward}},
    };
    for (const HostCase& c : cases) {
        Outcome out = feed(c.inputs);
        EXPECT_EQ(out.host, c.host) << c.what;
        // Not even a 0 may reach the program, unlike F1, which does deliver one.
        EXPECT_TRUE(out.keys.empty()) << c.what;
    }
}

// Here -1 means that there is no typed character, and control codes such as 0x1B get it too. The
// euro sign gives -1 here but arrives as 0 in the key translation.
TEST(Cp437, MapsTypedCharacters) {
    EXPECT_EQ(cp437_from_unicode('A'), 'A');
    EXPECT_EQ(cp437_from_unicode('~'), '~');
    EXPECT_EQ(cp437_from_unicode(0x00FC), 0x81);  // ü
    EXPECT_EQ(cp437_from_unicode(0x00DF), 0xE1);  // ß
    EXPECT_EQ(cp437_from_unicode(0x00A3), 0x9C);  // £
    EXPECT_EQ(cp437_from_unicode(0x00A0), 0xFF);
    EXPECT_EQ(cp437_from_unicode(0x1B), -1);
    EXPECT_EQ(cp437_from_unicode(0x7F), -1);
    EXPECT_EQ(cp437_from_unicode(0x20AC), -1);  // €
}

// The largest 4:3 rectangle is centred, with fractions cut off: in 1000x400 the width is 400 * 4 /
// 3 = 533 and the left margin (1000 - 533) / 2 = 233. In 321x240 the spare column stays on the
// right.
TEST(Window, LetterboxesTheFourThirdsPicture) {
    struct {
        int w, h;
        SDL_Rect place;
        int prescale;
    } cases[] = {
        {960, 720, {0, 0, 960, 720}, 4},
        {1000, 400, {233, 0, 533, 400}, 2},
        {400, 1000, {0, 350, 400, 300}, 2},
        {320, 240, {0, 0, 320, 240}, 2},
        {321, 240, {0, 0, 320, 240}, 2},
        {3840, 2160, {480, 0, 2880, 2160}, 11},
    };
    for (const auto& c : cases) {
        SDL_Rect r = letterbox(c.w, c.h);
        EXPECT_EQ(r.x, c.place.x) << c.w << "x" << c.h;
        EXPECT_EQ(r.y, c.place.y) << c.w << "x" << c.h;
        EXPECT_EQ(r.w, c.place.w) << c.w << "x" << c.h;
        EXPECT_EQ(r.h, c.place.h) << c.w << "x" << c.h;
        // The factor follows from the picture's size, not the window's. It is the smallest whole
        // number by which 320x200 covers the picture: 2880x2160 needs 9 across but 10.8 down,
        // hence 11.
        EXPECT_EQ(prescale_for(r.w, r.h), c.prescale) << c.w << "x" << c.h;
        EXPECT_GE(320 * c.prescale, r.w);
        EXPECT_GE(200 * c.prescale, r.h);
    }
}

// Gaps are not filled and the order of names does not matter: 1, 7 and 3 give 8. Four digits are
// the least, not the most, so 12345 counts but 001 does not, and the whole name has to match,
// which rules out a further ".tmp" or a leading "x".
TEST(Screenshot, TakesTheNumberAfterTheHighest) {
    struct {
        std::vector<const char*> names;
        int next;
    } cases[] = {
        {{}, 1},
        {{".", "..", "tst.log"}, 1},
        {{"ribbonmelt-0001.png", "ribbonmelt-0007.png", "ribbonmelt-0003.png"}, 8},
        {{"ribbonmelt-9999.png"}, 10000},
        {{"ribbonmelt-12345.png"}, 12346},
        {{"ribbonmelt-001.png", "ribbonmelt-0004.png.tmp", "ribbonmelt-00x5.png", "xribbonmelt-0009.png"},
         1},
    };
    // For the empty list data() may be null, with a count of 0. The failure message shows the
    // first name only, and tests for an empty list first because names[0] would then be undefined.
    for (const auto& c : cases)
        EXPECT_EQ(next_screenshot_number(c.names.data(), static_cast<int>(c.names.size())), c.next)
            << (c.names.empty() ? "" : c.names[0]);
}

}  // namespace
