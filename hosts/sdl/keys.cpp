#include "hosts/sdl/keys.h"

namespace {

// Code page 437 from 80h up, as Unicode code points.
constexpr uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

bool is_modifier_or_lock(SDL_Keycode sym) {
    switch (sym) {
        case SDLK_LSHIFT: case SDLK_RSHIFT: case SDLK_LCTRL: case SDLK_RCTRL:
        case SDLK_LALT: case SDLK_RALT: case SDLK_LGUI: case SDLK_RGUI:
        case SDLK_MODE: case SDLK_CAPSLOCK: case SDLK_NUMLOCKCLEAR: case SDLK_SCROLLLOCK:
            return true;
        default:
            return false;
    }
}

// The code a key gives by itself, whatever text comes with it, or -1 when
// its character (if any) arrives as text.
int own_code(SDL_Keycode sym, uint16_t mod) {
    const bool ctrl = mod & KMOD_CTRL;
    const bool shift = mod & KMOD_SHIFT;
    // Left Alt makes a combination without a character; right Alt is AltGr
    // on many layouts and types characters of its own.
    const bool alt = mod & KMOD_LALT;
    switch (sym) {
        case SDLK_ESCAPE: return 27;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return alt ? 0 : ctrl ? 10 : 13;
        case SDLK_BACKSPACE: return alt ? 0 : ctrl ? 127 : 8;
        case SDLK_TAB: return alt || ctrl || shift ? 0 : 9;
        default: break;
    }
    if (alt) return 0;
    if (ctrl) {
        if (sym >= SDLK_a && sym <= SDLK_z) return static_cast<int>(sym - SDLK_a) + 1;
        switch (sym) {
            case SDLK_LEFTBRACKET: return 27;
            case SDLK_BACKSLASH: return 28;
            case SDLK_RIGHTBRACKET: return 29;
            case SDLK_6: return 30;
            case SDLK_MINUS: return 31;
            case SDLK_SPACE: return 32;
            default: return 0;
        }
    }
    return -1;
}

// Decodes one code point from UTF-8; on a malformed sequence, skips a byte
// and gives U+FFFD.
uint32_t next_code_point(const unsigned char*& p) {
    unsigned char c = *p++;
    if (c < 0x80) return c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0 || c > 0xF4) return 0xFFFD;
    uint32_t cp = c & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        if ((*p & 0xC0) != 0x80) return 0xFFFD;
        cp = cp << 6 | (*p++ & 0x3F);
    }
    return cp;
}

}  // namespace

int cp437_from_unicode(uint32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) return static_cast<int>(cp);
    if (cp < 0xA0) return -1;
    for (int i = 0; i < 128; ++i)
        if (cp437_high[i] == cp) return 0x80 + i;
    return -1;
}

void translate_flush(KeyTranslation& state, std::vector<uint16_t>& keys) {
    if (state.pending) keys.push_back(0);
    state.pending = false;
    state.text_allowed = true;
}

HostKey translate_event(KeyTranslation& state, const SDL_Event& event,
                        std::vector<uint16_t>& keys) {
    if (event.type == SDL_KEYDOWN) {
        translate_flush(state, keys);
        const SDL_Keycode sym = event.key.keysym.sym;
        const uint16_t mod = event.key.keysym.mod;
        const bool repeat = event.key.repeat != 0;
        if (sym == SDLK_F11 || ((sym == SDLK_RETURN || sym == SDLK_KP_ENTER) && (mod & KMOD_ALT)))
            return repeat ? HostKey::none : HostKey::toggle_fullscreen;
        if (sym == SDLK_F12) return repeat ? HostKey::none : HostKey::screenshot;
        // The player's: a held step key goes on stepping.
        if (sym == SDLK_PAUSE || sym == SDLK_F5) return repeat ? HostKey::none : HostKey::player_pause;
        if (sym == SDLK_F6) return HostKey::step_back;
        if (sym == SDLK_F7) return HostKey::step_forward;
        if (is_modifier_or_lock(sym)) return HostKey::none;
        int code = own_code(sym, mod);
        if (code >= 0) {
            keys.push_back(static_cast<uint16_t>(code));
            state.text_allowed = false;
        } else {
            state.pending = true;
        }
        return HostKey::none;
    }
    if (event.type == SDL_TEXTINPUT) {
        if (!state.text_allowed) return HostKey::none;
        // The text stands for the pending press; text that comes without one
        // (an input method's commit) is typed all the same.
        state.pending = false;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(event.text.text);
        while (*p) {
            uint32_t cp = next_code_point(p);
            if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) continue;  // controls are no typing
            int c = cp437_from_unicode(cp);
            keys.push_back(static_cast<uint16_t>(c < 0 ? 0 : c));  // not in the code page
        }
    }
    return HostKey::none;
}
