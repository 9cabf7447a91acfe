// The web page's host: the modelled machine inside a WebAssembly module.
//
// The program's blocking loops stay as they are: at every keyboard poll the
// module suspends (Asyncify) until the page's frame clock lets the next frame
// run, and a pause suspends it until a key arrives. In a replay the keys come
// from a script, as in the capture tool, and frames run unpaced.
#include <emscripten.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "hosts/common/frame_hash.h"
#include "hosts/common/key_script.h"
#include "machine/fast_paths.h"
#include "machine/host.h"
#include "machine/model.h"
#include "machine/screen.h"

// The page's side, in library.js.
extern "C" {
void rm_js_wait_frame();  // suspends until the frame clock allows the next frame
void rm_js_wait_key();    // suspends until the page has a key
void rm_js_yield();       // suspends briefly, so that the page stays responsive
void rm_js_halt();        // suspends for good
int rm_js_take_key();     // the next key typed (character code), or -1
void rm_js_video_mode(int mode);
void rm_js_console(const char* text, uint32_t length);
void rm_js_error(const char* text);
void rm_js_exit(int code);
}

namespace {

constexpr int screen_pixels = picture_bytes;

bool replaying;
std::vector<ScheduledKey> script;
size_t next_key;
uint64_t frame;  // frames shown
uint64_t frame_limit;
bool ended_by_host;
uint64_t chain = frame_hash_start;
double last_yield;

uint8_t shown[frame_bytes];  // video memory at the frame limit
bool have_shown;
uint8_t result_video[frame_bytes];
char result_hash[17];

uint32_t rgba[screen_pixels];  // what the page puts on its canvas

// In-memory stand-in for files the program creates ("tst.log"): it never
// writes to them, so a name per handle is all there is to keep.
constexpr int file_slots = 8;
bool file_open[file_slots];

void take_typed_keys() {
    // A full buffer drops the key, as the BIOS does.
    for (int ch; (ch = rm_js_take_key()) >= 0;)
        machine_push_key(bios_key_for_char(static_cast<uint8_t>(ch)));
}

void deliver_due_keys() {
    while (next_key < script.size() && script[next_key].frame <= frame)
        machine_push_key(script[next_key++].key);
}

// The frame after the limit is drawn but never shown: the run ends at its
// poll, and the results are those of the limit frame.
void replay_poll() {
    ++frame;
    if (frame_limit != 0 && frame > frame_limit) {
        frame = frame_limit;
        ended_by_host = true;
        machine_end_run();
    }
    if (frame == frame_limit) {
        std::memcpy(shown, machine_video(), sizeof shown);
        have_shown = true;
    }
    chain = hash_frame(chain, machine_video());
    deliver_due_keys();
    double now = emscripten_get_now();
    if (now - last_yield > 25) {
        rm_js_yield();
        last_yield = emscripten_get_now();
    }
}

void to_hex(uint64_t v, char* out) {
    for (int i = 15; i >= 0; --i, v >>= 4) out[i] = "0123456789abcdef"[v & 15];
    out[16] = 0;
}

}  // namespace

void host_keyboard_poll() {
    if (replaying) {
        replay_poll();
        return;
    }
    ++frame;
    rm_js_wait_frame();
    take_typed_keys();
}

void host_keyboard_wait() {
    if (replaying) {
        // A pause takes the next scheduled key at once, whatever its frame.
        if (next_key < script.size()) {
            machine_push_key(script[next_key++].key);
            return;
        }
        ended_by_host = true;
        machine_end_run();
    }
    take_typed_keys();
    if (machine_keys_waiting() == 0) rm_js_wait_key();
    take_typed_keys();
}

void host_video_mode(uint8_t mode) { rm_js_video_mode(mode); }

void host_console_write(const char* text, uint32_t length) { rm_js_console(text, length); }

int host_file_create(const char*) {
    for (int h = 0; h < file_slots; ++h)
        if (!file_open[h]) {
            file_open[h] = true;
            return h;
        }
    return -1;
}

void host_file_close(int host_handle) {
    if (host_handle >= 0 && host_handle < file_slots) file_open[host_handle] = false;
}

void host_exit(int code) {
    const uint8_t* video = ended_by_host && have_shown ? shown : machine_video();
    std::memcpy(result_video, video, sizeof result_video);
    to_hex(chain, result_hash);
    rm_js_exit(code);
    for (;;) rm_js_halt();
}

extern "C" {

// Starts the program; returns only when the run cannot start (the reason has
// gone to rm_js_error), with 2 as the capture tool would exit. `keys` is a
// malloc'ed key script, or null for a live run; frames 0 means the frame of
// the last scheduled key.
EMSCRIPTEN_KEEPALIVE int rm_start(int replay, char* keys, double frames, int memory_kb, int fpu) {
    replaying = replay != 0;
    std::string text = keys != nullptr ? keys : "";
    std::free(keys);
    std::string error;
    script.clear();
    if (replaying && !parse_key_script(text, &script, &error)) {
        rm_js_error(error.c_str());
        return 2;
    }
    if (memory_kb < static_cast<int>(min_loadable_kb) ||
        memory_kb > static_cast<int>(max_conventional_kb)) {
        error = "memory " + std::to_string(memory_kb) + ": the program needs " +
                std::to_string(min_loadable_kb) + " to " + std::to_string(max_conventional_kb) +
                " KB";
        rm_js_error(error.c_str());
        return 2;
    }
    if (!(frames >= 0)) frames = 0;
    frame_limit = frames >= 18446744073709551615.0 ? UINT64_MAX
                  : frames >= 1                    ? static_cast<uint64_t>(frames)
                  : script.empty()                 ? 0
                                                   : script.back().frame;
    if (replaying && frame_limit == 0 && fpu != 0) {
        rm_js_error("nothing would end the run: give frames=N or a key script");
        return 2;
    }
    next_key = 0;
    frame = 0;
    ended_by_host = false;
    have_shown = false;
    chain = frame_hash_start;
    last_yield = emscripten_get_now();
    MachineConfig config;
    config.conventional_kb = static_cast<uint32_t>(memory_kb);
    config.fpu = fpu != 0;
    fast_paths = fastest_paths();
    reset_program_state();
    // Not machine_run: Asyncify suspends only through direct calls, so the
    // page calls the program itself, and host_exit parks the run for good.
    machine_reset(config);
    run_program();
}

// The picture through the DAC as RGBA bytes for the page's canvas: the
// current video memory, or the run's final picture.
EMSCRIPTEN_KEEPALIVE const uint32_t* rm_render(int final_picture) {
    const uint8_t* video = final_picture ? result_video : machine_video();
    uint32_t table[256];
    for (int i = 0; i < 256; ++i) {
        uint32_t c[3];
        for (int k = 0; k < 3; ++k) {
            uint32_t l = machine_dac[i][k];
            c[k] = (l << 2) | (l >> 4);
        }
        // Little-endian memory order r, g, b, a.
        table[i] = 0xFF000000u | c[2] << 16 | c[1] << 8 | c[0];
    }
    for (int p = 0; p < screen_pixels; ++p) rgba[p] = table[video[p]];
    return rgba;
}

EMSCRIPTEN_KEEPALIVE const uint8_t* rm_result_video() { return result_video; }
EMSCRIPTEN_KEEPALIVE const uint8_t* rm_dac() { return &machine_dac[0][0]; }
EMSCRIPTEN_KEEPALIVE const char* rm_result_hash() { return result_hash; }
EMSCRIPTEN_KEEPALIVE double rm_frames() { return static_cast<double>(frame); }
EMSCRIPTEN_KEEPALIVE int rm_ended_by_host() { return ended_by_host ? 1 : 0; }
}
