// The web page's host: the modelled machine inside a WebAssembly module.
//
// The program's blocking loops stay as they are: at every keyboard poll the
// module suspends (Asyncify) until the page's frame clock lets the next frame
// run, and a pause suspends it until a key arrives. In a replay the keys come
// from a script under the same rules as the capture tool, and frames run
// unpaced. In a live run the page hands over the keys, those of the session
// it plays back and those typed, and keeps them itself: the page can put the
// whole module back to an earlier frame (its memory and the suspended
// stack), so nothing that must outlive that is kept in here.
#include <emscripten.h>
#include <emscripten/heap.h>
#include <emscripten/stack.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "hosts/common/dac_convert.h"
#include "hosts/common/frame_hash.h"
#include "hosts/common/key_script.h"
#include "hosts/common/parameters.h"
#include "hosts/common/replay.h"
#include "hosts/common/session_link.h"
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
// The next key (character code), or -1: at a poll the session's keys due by
// this frame and then those typed; for a pause (for_pause 1) also the
// session's next key, whatever its frame.
int rm_js_take_key(int for_pause);
void rm_js_video_mode(int mode);
void rm_js_console(const char* text, uint32_t length);
void rm_js_error(const char* text);
void rm_js_exit(int code);
}

namespace {

constexpr int screen_pixels = picture_bytes;

bool replaying;
bool hashing;                      // a replay asked for the hash of every frame it shows
std::vector<ScheduledKey> script;  // a replay's keys
uint64_t live_frame;               // frames shown in a live run
uint64_t melt_passes;              // the melt phase has begun when this is not 0
bool program_ended;
void (*program_melt_pass)();
uint64_t chain = frame_hash_start;
double last_yield;

uint8_t result_video[frame_bytes];
char result_hash[17];
std::string session_text;
// Keys handed between the page and the module: frames (as the page counts
// them, exact up to 2^53) and character codes.
std::vector<double> exchange_frames;
std::vector<uint8_t> exchange_codes;
uint64_t link_at;
bool link_has_at, link_has_keys;
std::string checked_error;
// The address's parameters, read by the same rules and limits as the tools'
// options (hosts/common/parameters.h).
std::vector<PageParameter> page_parameters;

uint32_t rgba[screen_pixels];  // what the page puts on its canvas

// In-memory stand-in for files the program creates ("tst.log"): it never
// writes to them, so a name per handle is all there is to keep.
constexpr int file_slots = 8;
bool file_open[file_slots];

// The last bytes of the stack hold a pattern that only a stack about to
// overflow into the program's data below it overwrites: the page checks it
// whenever it saves a state, and ends the run if it has changed.
constexpr int stack_guard_bytes = 256;

uint8_t stack_guard_byte(int i) { return static_cast<uint8_t>(0xA5 ^ (i * 7)); }

void mark_stack_end() {
    auto* end = reinterpret_cast<uint8_t*>(emscripten_stack_get_end());
    for (int i = 0; i < stack_guard_bytes; ++i) end[i] = stack_guard_byte(i);
}

bool fail(const std::string& error) {
    checked_error = error;
    return false;
}

// A key reaches the BIOS buffer (or is dropped by a full one, as the BIOS
// does); either way the page keeps it as part of the session.
bool take_typed_key(bool for_pause) {
    const int ch = rm_js_take_key(for_pause ? 1 : 0);
    if (ch < 0) return false;
    machine_push_key(bios_key_for_char(static_cast<uint8_t>(ch)));
    return true;
}

void counted_melt_pass() {
    ++melt_passes;
    program_melt_pass();
}

// The largest frame the page counts exactly.
constexpr uint64_t page_last_frame = (uint64_t{1} << 53) - 1;

bool keys_to_exchange(const std::vector<ScheduledKey>& keys) {
    exchange_frames.clear();
    exchange_codes.clear();
    for (const ScheduledKey& k : keys) {
        if (k.frame > page_last_frame)
            return fail("a key on frame " + std::to_string(k.frame) +
                        " lies past the last frame the page counts, " +
                        std::to_string(page_last_frame));
        exchange_frames.push_back(static_cast<double>(k.frame));
        exchange_codes.push_back(static_cast<uint8_t>(k.key & 0xFF));
    }
    return true;
}

std::vector<ScheduledKey> keys_from_exchange() {
    std::vector<ScheduledKey> keys;
    for (size_t i = 0; i < exchange_frames.size(); ++i)
        keys.push_back(ScheduledKey{static_cast<uint64_t>(exchange_frames[i]),
                                    bios_key_for_char(exchange_codes[i])});
    return keys;
}

void to_hex(uint64_t v, char* out) {
    for (int i = 15; i >= 0; --i, v >>= 4) out[i] = "0123456789abcdef"[v & 15];
    out[16] = 0;
}

const PageParameter* page_parameter(const char* name) {
    for (const PageParameter& p : page_parameters)
        if (p.parameter->page == std::string(name)) return &p;
    return nullptr;
}

}  // namespace

void host_keyboard_poll() {
    if (replaying) {
        replay_poll();
        // Some 8,000 dependent multiplies: a replay that shows tens of
        // thousands of frames a second hashes them only when asked.
        if (hashing) chain = hash_frame(chain, machine_video());
        double now = emscripten_get_now();
        if (now - last_yield > 25) {
            rm_js_yield();
            last_yield = emscripten_get_now();
        }
        return;
    }
    ++live_frame;
    rm_js_wait_frame();
    while (take_typed_key(false)) {
    }
}

// A pause takes one key, as a replay of the session will: keys typed after
// it wait for the next frame's poll.
void host_keyboard_wait() {
    if (replaying) {
        replay_wait();
        return;
    }
    while (!take_typed_key(true)) rm_js_wait_key();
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
    std::memcpy(result_video, replaying ? replay_final_video() : machine_video(),
                sizeof result_video);
    if (hashing)
        to_hex(chain, result_hash);
    else
        result_hash[0] = 0;
    program_ended = true;
    rm_js_exit(code);
    for (;;) rm_js_halt();
}

extern "C" {

// Reads the address's query (location.search) by the tools' rules: returns
// 1, or 0 with the one-line message for rm_checked_error.
EMSCRIPTEN_KEEPALIVE int rm_read_parameters(const char* query) {
    return read_page_query(query, &page_parameters, &checked_error) ? 1 : 0;
}

// Whether the address gave the parameter, and its value: a whole number as
// itself, a rate in frames per second, a boolean 0 or 1.
EMSCRIPTEN_KEEPALIVE int rm_parameter_given(const char* name) {
    return page_parameter(name) != nullptr;
}
EMSCRIPTEN_KEEPALIVE double rm_parameter_number(const char* name) {
    const PageParameter* p = page_parameter(name);
    if (p == nullptr) return -1;
    const double n = static_cast<double>(p->number);
    return p->parameter->kind == ParameterKind::rate ? n / 1000 : n;
}

EMSCRIPTEN_KEEPALIVE const char* rm_checked_error() { return checked_error.c_str(); }

// Starts the program; returns only when the run cannot start (the reason has
// gone to rm_js_error), with 2 as the capture tool would exit. `keys`
// (malloc'ed) is the key script of a replay, null for a live run; `frames`
// (malloc'ed, or null) and `memory_kb` are the parameters as given, "" when
// absent: frames then defaults to the frame of the last scheduled key.
// `hash_frames`: a replay keeps the running hash of every frame it shows
// (rm_result_hash), as the native trace prints it.
EMSCRIPTEN_KEEPALIVE int rm_start(int replay, char* keys, char* frames, int memory_kb, int fpu,
                                  int hash_frames) {
    replaying = replay != 0;
    hashing = replaying && hash_frames != 0;
    std::string text = keys != nullptr ? keys : "";
    std::string frames_text = frames != nullptr ? frames : "";
    std::free(keys);
    std::free(frames);
    std::string error;
    uint64_t checked_number = 0;
    script.clear();
    if (replaying && !parse_key_script(text, &script, &error)) {
        rm_js_error(error.c_str());
        return 2;
    }
    const Parameter& memory = *find_parameter("memory");
    if (!read_whole_parameter(memory, page_label(memory, std::to_string(memory_kb)),
                              std::to_string(memory_kb), &checked_number, &error)) {
        rm_js_error(error.c_str());
        return 2;
    }
    uint64_t frame_limit = 0;
    const Parameter& frames_parameter = *find_parameter("frames");
    if (!frames_text.empty() &&
        !read_whole_parameter(frames_parameter, page_label(frames_parameter, frames_text),
                              frames_text, &frame_limit, &error)) {
        rm_js_error(error.c_str());
        return 2;
    }
    if (frame_limit == 0 && !script.empty()) frame_limit = script.back().frame;
    if (replaying && frame_limit == 0 && fpu != 0) {
        rm_js_error("nothing would end the run: give frames=N or a key script");
        return 2;
    }
    replay_begin(&script, frame_limit);
    live_frame = 0;
    melt_passes = 0;
    program_ended = false;
    chain = frame_hash_start;
    last_yield = emscripten_get_now();
    mark_stack_end();
    MachineConfig config;
    config.conventional_kb = static_cast<uint32_t>(memory_kb);
    config.fpu = fpu != 0;
    fast_paths = fastest_paths();
    // The melt passes counted, to tell the page the phase.
    program_melt_pass = fast_paths.melt_pass;
    fast_paths.melt_pass = counted_melt_pass;
    reset_program_state();
    // Not machine_run: Asyncify suspends only through direct calls, so the
    // page calls the program itself, and host_exit parks the run for good.
    machine_reset(config);
    run_program();
}

// The picture through the DAC as RGBA bytes for the page's canvas: the
// current video memory, or the run's final picture.
EMSCRIPTEN_KEEPALIVE const uint32_t* rm_render(int final_picture) {
    uint32_t table[256];
    build_dac_table(machine_dac, table);
    // 0xFFRRGGBB to the canvas's byte order r, g, b, a (little-endian).
    for (uint32_t& c : table)
        c = (c & 0xFF00FF00u) | (c & 0xFFu) << 16 | (c >> 16 & 0xFFu);
    convert_picture(final_picture ? result_video : machine_video(), table, rgba, screen_width);
    return rgba;
}

// Room for n keys in the exchange (rm_exchange_frames, rm_exchange_codes).
EMSCRIPTEN_KEEPALIVE void rm_exchange_resize(int n) {
    exchange_frames.assign(static_cast<size_t>(n), 0);
    exchange_codes.assign(static_cast<size_t>(n), 0);
}
EMSCRIPTEN_KEEPALIVE double* rm_exchange_frames() { return exchange_frames.data(); }
EMSCRIPTEN_KEEPALIVE uint8_t* rm_exchange_codes() { return exchange_codes.data(); }
EMSCRIPTEN_KEEPALIVE int rm_exchange_count() { return static_cast<int>(exchange_frames.size()); }

// The keys in the exchange as a key script.
EMSCRIPTEN_KEEPALIVE const char* rm_format_script() {
    session_text = format_key_script(keys_from_exchange());
    return session_text.c_str();
}

// The query of a link to frame `at` with the keys in the exchange.
EMSCRIPTEN_KEEPALIVE const char* rm_link_query(double at) {
    session_text = encode_session_query(keys_from_exchange(), static_cast<uint64_t>(at));
    return session_text.c_str();
}

// Reads the link in an address (malloc'ed; freed here): 1 with its keys in
// the exchange and its frame in rm_link_at, or 0 with the message in
// rm_checked_error.
EMSCRIPTEN_KEEPALIVE int rm_read_link(char* address) {
    const std::string text = address;
    std::free(address);
    SessionLink link;
    std::string error;
    if (!read_session_link(text, &link, &error)) return fail(error);
    if (link.at > page_last_frame)
        return fail("at=" + std::to_string(link.at) + ": past the last frame the page counts, " +
                    std::to_string(page_last_frame));
    link_at = link.at;
    link_has_at = link.has_at;
    link_has_keys = link.has_keys;
    return keys_to_exchange(link.keys) ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE double rm_link_at() { return link_has_at ? static_cast<double>(link_at) : 0; }
EMSCRIPTEN_KEEPALIVE int rm_link_has_keys() { return link_has_keys ? 1 : 0; }

// Reads a saved session file (malloc'ed; freed here), as --keys @FILE reads
// it: 1 with its keys in the exchange, or 0 with the message.
EMSCRIPTEN_KEEPALIVE int rm_read_script_file(char* text) {
    const std::string script = normalise_key_script_file(text);
    std::free(text);
    std::vector<ScheduledKey> keys;
    std::string error;
    if (!parse_key_script(script, &keys, &error)) return fail(error);
    return keys_to_exchange(keys) ? 1 : 0;
}

// Where the program is: 0 the ribbon phase, 1 the melt, 2 ended.
EMSCRIPTEN_KEEPALIVE int rm_phase() { return program_ended ? 2 : melt_passes > 0 ? 1 : 0; }

// The rate of mode 13h's refresh in Hz.
EMSCRIPTEN_KEEPALIVE double rm_vga_rate() {
    return static_cast<double>(vga_frames_per_kilosecond) / 1000;
}

// The end of the memory the module has taken from its heap so far (the
// stack and the program's data lie below it): a run writes nothing above.
EMSCRIPTEN_KEEPALIVE uintptr_t rm_memory_top() { return *emscripten_get_sbrk_ptr(); }

// 1 while the stack has kept clear of its last bytes (see mark_stack_end).
EMSCRIPTEN_KEEPALIVE int rm_stack_intact() {
    const auto* end = reinterpret_cast<const uint8_t*>(emscripten_stack_get_end());
    for (int i = 0; i < stack_guard_bytes; ++i)
        if (end[i] != stack_guard_byte(i)) return 0;
    return 1;
}

EMSCRIPTEN_KEEPALIVE const uint8_t* rm_video() { return machine_video(); }
EMSCRIPTEN_KEEPALIVE const uint8_t* rm_result_video() { return result_video; }
EMSCRIPTEN_KEEPALIVE const uint8_t* rm_dac() { return &machine_dac[0][0]; }
EMSCRIPTEN_KEEPALIVE const char* rm_result_hash() { return result_hash; }
EMSCRIPTEN_KEEPALIVE double rm_frames() {
    return static_cast<double>(replaying ? replay_frames() : live_frame);
}
EMSCRIPTEN_KEEPALIVE int rm_ended_by_host() { return replaying && replay_ended_by_host() ? 1 : 0; }
}
