// The scripted test build of RIBBMELT.COM. Keys come from KEYS.TXT, a
// comma-separated list of FRAME:KEY items, and are typed into the BIOS
// keyboard buffer (INT 16h, AH = 05h) when their frame polls: frame 1 is the
// first ribbon frame, and melt passes count on. A key scheduled at frame k
// is waiting when frame k polls; a full buffer drops it, as for a typist.
// When the program waits for a key and none is buffered, the next scheduled
// key comes at once. The run ends at the frame of the last key, as a user
// switching the machine off would end it: text mode, exit code 0. A pause
// with no key left ends it the same way.
//
// Every frame, as it polls, adds a 32-bit hash of the whole video window to
// HASHES.BIN (FNV-1a over its 16,384 little-endian dwords), so that a test can
// compare every frame of the run, not only the last.
//
// At the last key's frame, or when the program leaves mode 13h before it, the picture
// is written out: VIDEO.BIN (the 65,536 bytes at A000h:0000), DAC.BIN (the
// 768 DAC levels, read back through ports 3C7h and 3C9h) and STATE.TXT (the
// BIOS video mode in hex, the frame number, the bytes of stack used so far
// and the BIOS timer ticks, 18.2 a second, from the poll of frame 2 to that
// of the last frame).
//
// Every dword access to another segment is checked: one that would run past
// offset FFFFh ends the run with a message and exit code 3.
//
// The tests patch the block at the mark "PROBEPATCH" (start.S) to give the
// processor probes the answers of older machines, and to make the creation
// of tst.log meet a critical error as on a write-protected drive. For that,
// the INT 24h handler DOS would ask "Abort, Retry, Fail?" with is stood in
// for by one answering "abort"; DOS then calls whatever handler is in place.
// "Fail" makes the creation fail and the run goes on; any other answer ends
// the run with exit code 4, as the prompt would have shown. A handler left
// in place of the stand-in at the first frame ends it with exit code 5.
#include "hosts/dos/dos_script.h"

#include "hosts/common/frame_hash.h"
#include "hosts/common/key_names.h"

#include "machine/dos_block.h"

#include "machine/frames.h"
#include "machine/platform.h"

namespace {

struct ScheduledKey {
    uint32_t frame;
    uint16_t key;  // scan code << 8 | character code
};

// The test build keeps to the same block as the program, and its own stack
// use small: a script holds at most 64 keys in at most 511 characters, and
// one buffer serves for reading it and for the DAC levels.
constexpr int max_keys = 64;
ScheduledKey keys[max_keys];
char buffer[512];
int key_count;
int next_key;
uint32_t frame;
uint32_t last_frame;
bool graphics;
bool written;
uint16_t hash_file;

// --- DOS files --------------------------------------------------------------

bool file_create(const char* name, uint16_t* handle) { return dos_create(name, 0, handle); }

bool file_open(const char* name, uint16_t* handle) {
    uint16_t ax = 0x3D00;
    bool failed;
    __asm__ volatile("int $0x21" : "=@ccc"(failed), "+a"(ax) : "d"(name) : "memory");
    *handle = ax;
    return !failed;
}

uint16_t file_read(uint16_t handle, char* buffer, uint16_t count) {
    uint16_t ax = 0x3F00;
    bool failed;
    __asm__ volatile("int $0x21"
                     : "=@ccc"(failed), "+a"(ax)
                     : "b"(handle), "c"(count), "d"(buffer)
                     : "memory");
    return failed ? 0 : ax;
}

// Writes from segment:offset; DS points there for the call only.
void file_write(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count) {
    uint16_t ax = 0x4000;
    __asm__ volatile("pushw %%ds\n\tmovw %w[seg], %%ds\n\tint $0x21\n\tpopw %%ds"
                     : "+a"(ax)
                     : [seg] "S"(segment), "b"(handle), "c"(count), "d"(offset)
                     : "cc", "memory");
}

uint16_t data_segment() {
    uint16_t ds;
    __asm__("movw %%ds, %0" : "=r"(ds));
    return ds;
}

void write_near(uint16_t handle, const void* data, uint16_t count) {
    file_write(handle, data_segment(), static_cast<uint16_t>(reinterpret_cast<uintptr_t>(data)),
               count);
}

[[noreturn]] void fail(const char* message) {
    dos_print(message);
    dos_exit(2);
}

// --- The picture ------------------------------------------------------------

uint8_t port_in8(uint16_t port) {
    uint8_t v;
    __asm__ volatile("inb %w1, %b0" : "=a"(v) : "Nd"(port));
    return v;
}

uint8_t current_video_mode() {
    uint16_t ax = 0x0F00;
    __asm__ volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp" : "+a"(ax) : : "ebx", "cc", "memory");
    return static_cast<uint8_t>(ax);
}

char hex_digit(unsigned v) { return static_cast<char>(v < 10 ? '0' + v : 'A' + v - 10); }

int put_decimal(char* out, uint32_t v) {
    char digits[10];
    int d = 0;
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    int n = 0;
    while (d > 0) out[n++] = digits[--d];
    return n;
}

// The stack's high-water mark: the stack below the start-up frames is filled
// with a pattern, and the lowest byte no longer holding it shows how deep
// the program went.
extern "C" char __stack_bottom[];
constexpr uint8_t stack_pattern = 0x5A;

void fill_stack() {
    const char* limit = static_cast<const char*>(__builtin_frame_address(0)) - 16;
    for (char* p = __stack_bottom; p < limit; ++p) *p = static_cast<char>(stack_pattern);
}

uint32_t stack_used() {
    const char* p = __stack_bottom;
    while (static_cast<uint8_t>(*p) == stack_pattern) ++p;
    return static_cast<uint32_t>(__stack_bottom + RIBBONMELT_STACK_BYTES - p);
}

// The BIOS tick count at 0040h:006Ch.
uint32_t timer_ticks() { return mem_read32(0x0040, 0x006C); }
uint32_t frame_2_ticks;

void write_picture() {
    written = true;
    uint16_t handle;
    if (!file_create("VIDEO.BIN", &handle)) fail("VIDEO.BIN cannot be created\r\n$");
    file_write(handle, video_segment, 0x0000, 0x8000);
    file_write(handle, video_segment, 0x8000, 0x8000);
    dos_close(handle);

    if (!file_create("DAC.BIN", &handle)) fail("DAC.BIN cannot be created\r\n$");
    port_out8(0x3C7, 0);
    for (int part = 0; part < 3; ++part) {
        for (int i = 0; i < 256; ++i) buffer[i] = static_cast<char>(port_in8(dac_data_port) & 0x3F);
        write_near(handle, buffer, 256);
    }
    dos_close(handle);

    char state[32];
    int n = 0;
    uint8_t mode = current_video_mode();
    state[n++] = hex_digit(mode >> 4);
    state[n++] = hex_digit(mode & 15);
    state[n++] = ' ';
    n += put_decimal(state + n, frame);
    state[n++] = ' ';
    n += put_decimal(state + n, stack_used());
    state[n++] = ' ';
    n += put_decimal(state + n, timer_ticks() - frame_2_ticks);
    state[n++] = '\r';
    state[n++] = '\n';
    if (!file_create("STATE.TXT", &handle)) fail("STATE.TXT cannot be created\r\n$");
    write_near(handle, state, static_cast<uint16_t>(n));
    dos_close(handle);
}

void write_frame_hash() {
    uint32_t h = frame_hash32_start;
    for (uint32_t i = 0; i < frame_bytes / 4; ++i)
        h = frame_hash32_step(h, mem_read32(video_segment, static_cast<uint16_t>(i * 4)));
    write_near(hash_file, &h, sizeof h);
}

[[noreturn]] void end_run() {
    bios_set_video_mode(0x03);
    dos_exit(0);
}

// --- Keys ---------------------------------------------------------------------

bool buffer_has_key() {
    uint16_t ax = 0x0100;
    bool waiting;
    __asm__ volatile("int $0x16" : "=@ccnz"(waiting), "+a"(ax) : : "memory");
    return waiting;
}

void type_key(uint16_t key) {
    uint16_t ax = 0x0500;
    __asm__ volatile("int $0x16" : "+a"(ax) : "c"(key) : "cc", "memory");
}

bool equal(const char* a, int n, const char* b) {
    int i = 0;
    for (; i < n; ++i)
        if (b[i] == 0 || a[i] != b[i]) return false;
    return b[i] == 0;
}

bool parse_decimal(const char* s, int n, uint32_t limit, uint32_t* value) {
    if (n == 0 || n > 9) return false;
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + static_cast<uint32_t>(s[i] - '0');
    }
    if (v > limit) return false;
    *value = v;
    return true;
}

// esc, space, plus, minus, enter, one printable character, or a decimal
// character code of two or more digits.
bool parse_key(const char* s, int n, uint16_t* key) {
    for (const KeyName& k : key_names)
        if (equal(s, n, k.name)) {
            *key = bios_word_for_code(k.code);
            return true;
        }
    uint32_t code;
    if (n == 1 && s[0] >= 33 && s[0] <= 126) code = static_cast<uint8_t>(s[0]);
    else if (n < 2 || !parse_decimal(s, n, 255, &code)) return false;
    *key = bios_word_for_code(static_cast<uint8_t>(code));
    return true;
}

void parse_script(const char* s, int length) {
    int start = 0;
    while (start < length) {
        int end = start;
        while (end < length && s[end] != ',') ++end;
        int colon = start;
        while (colon < end && s[colon] != ':') ++colon;
        ScheduledKey k;
        if (key_count == max_keys || colon == end ||
            !parse_decimal(s + start, colon - start, 999999999, &k.frame) || k.frame == 0 ||
            !parse_key(s + colon + 1, end - colon - 1, &k.key))
            fail("KEYS.TXT: bad key script\r\n$");
        // Keys keep their order within a frame.
        int i = key_count++;
        while (i > 0 && keys[i - 1].frame > k.frame) {
            keys[i] = keys[i - 1];
            --i;
        }
        keys[i] = k;
        if (end == length - 1) fail("KEYS.TXT: bad key script\r\n$");
        start = end + 1;
    }
    if (key_count == 0) fail("KEYS.TXT: no keys\r\n$");
    last_frame = keys[key_count - 1].frame;
}

}  // namespace

void dos_segment_overrun() {
    bios_set_video_mode(0x03);
    dos_print("A dword access runs past the end of its segment\r\n$");
    dos_exit(3);
}

extern "C" char script_prompting_handler[];

namespace {

uint16_t prompting_handler_offset() {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(script_prompting_handler));
}

bool critical_error_handler_is_doss() {
    uint16_t segment, offset;
    dos_get_vector(0x24, &segment, &offset);
    return segment == dos_code_segment() && offset == prompting_handler_offset();
}

}  // namespace

bool script_critical_create(const char* name, bool* failed) {
    if (script_patch.critical_create == 0 || !equal(name, 7, "tst.log") || name[7] != 0)
        return false;
    // AH: a write to the root directory, fail, retry and ignore allowed;
    // AL: drive C; DI: error 00h, the disk is write-protected.
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint16_t ax = 0x3D02;
        __asm__ volatile("pushl %%ebp\n\tint $0x24\n\tpopl %%ebp"
                         : "+a"(ax)
                         : "D"(uint16_t{0})
                         : "ebx", "ecx", "edx", "esi", "cc", "memory");
        uint8_t answer = static_cast<uint8_t>(ax);
        if (answer == 3) {
            *failed = true;
            return true;
        }
        if (answer != 1) break;  // retry meets the same error
    }
    dos_exit(4);
}

void script_start() {
    fill_stack();
    dos_set_vector(0x24, dos_code_segment(), prompting_handler_offset());
    uint16_t handle;
    if (!file_open("KEYS.TXT", &handle)) fail("KEYS.TXT not found\r\n$");
    int length = file_read(handle, buffer, sizeof buffer);
    dos_close(handle);
    if (length == sizeof buffer) fail("KEYS.TXT: key script too long\r\n$");
    while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' ||
                          buffer[length - 1] == ' '))
        --length;
    parse_script(buffer, length);
    if (!file_create("HASHES.BIN", &hash_file)) fail("HASHES.BIN cannot be created\r\n$");
}

void script_poll() {
    ++frame;
    if (frame == 1 && !critical_error_handler_is_doss()) dos_exit(5);
    if (frame > last_frame) {
        frame = last_frame;
        end_run();
    }
    if (frame == 2) frame_2_ticks = timer_ticks();
    if (script_patch.no_hashes == 0) write_frame_hash();
    if (frame == last_frame) write_picture();
    while (next_key < key_count && keys[next_key].frame <= frame) type_key(keys[next_key++].key);
}

void script_wait() {
    if (buffer_has_key()) return;
    if (next_key < key_count) {
        type_key(keys[next_key++].key);
        return;
    }
    end_run();
}

void script_video_mode(uint8_t mode) {
    if (mode != 0x13 && graphics && !written) write_picture();
    graphics = mode == 0x13;
}
