// The modelled PC behind platform.h.
#include "machine/model.h"

#include "machine/host.h"
#include "machine/platform.h"

alignas(64) uint8_t machine_memory[machine_memory_bytes];
uint8_t machine_dac[256][3];
uint8_t machine_mode;
uint32_t machine_dac_port_writes;

namespace {

bool fpu_installed;

// VGA DAC write side: the index register and which of r, g, b comes next.
uint8_t dac_index;
int dac_component;

// BIOS keyboard buffer: 16 words, one always left empty, so 15 keys wait.
constexpr int key_slots = keyboard_buffer_keys + 1;
uint16_t key_buffer[key_slots];
int key_head;
int key_tail;

// DOS memory: one free block above the program's own; every block taken
// from it costs one more paragraph for its memory control block.
uint32_t free_start;       // first paragraph of the free block's data
uint32_t free_paragraphs;  // its size

// DOS file handles: 0..4 are the standard devices.
enum class Handle : uint8_t { closed, device, file };
constexpr int handle_count = 20;
Handle handle_kind[handle_count];
int handle_host[handle_count];

void close_handle(int h) {
    if (handle_kind[h] == Handle::file) host_file_close(handle_host[h]);
    handle_kind[h] = Handle::closed;
}

}  // namespace

bool machine_reset(const MachineConfig& config) {
    // Whatever earlier programs left behind: frames must be zero-filled by
    // the program, not by luck.
    for (uint32_t i = 0; i < machine_memory_bytes; ++i)
        machine_memory[i] = static_cast<uint8_t>(0xA5 ^ (i * 7));
    for (auto& e : machine_dac) e[0] = e[1] = e[2] = 0;
    machine_mode = 0x03;
    machine_dac_port_writes = 0;
    fpu_installed = config.fpu;
    dac_index = 0;
    dac_component = 0;
    key_head = key_tail = 0;
    for (int h = 0; h < handle_count; ++h) {
        handle_kind[h] = h < 5 ? Handle::device : Handle::closed;
        handle_host[h] = -1;
    }

    if (config.conventional_kb > max_conventional_kb) return false;
    uint32_t free = config.conventional_kb * 64;
    uint32_t base = conventional_top_paragraph - free;
    uint32_t program;
    if (free >= uint32_t{program_image_paragraphs} + program_max_extra_paragraphs)
        program = uint32_t{program_image_paragraphs} + program_max_extra_paragraphs;
    else if (free >= uint32_t{program_image_paragraphs} + program_min_extra_paragraphs)
        program = uint32_t{program_image_paragraphs} + program_min_extra_paragraphs;
    else
        return false;
    uint32_t rest = free - program;
    free_start = base + program + 1;
    free_paragraphs = rest >= 1 ? rest - 1 : 0;
    return true;
}

// --- Ports ----------------------------------------------------------------

void port_out8(uint16_t port, uint8_t value) {
    if (port == dac_write_index_port) {
        ++machine_dac_port_writes;
        dac_index = value;
        dac_component = 0;
    } else if (port == dac_data_port) {
        ++machine_dac_port_writes;
        machine_dac[dac_index][dac_component] = value & 0x3F;
        if (++dac_component == 3) {
            dac_component = 0;
            dac_index = static_cast<uint8_t>(dac_index + 1);
        }
    }
}

// --- BIOS -------------------------------------------------------------------

void bios_set_video_mode(uint8_t mode) {
    // Setting mode 13h clears the graphics window; the text modes use other
    // memory and leave it as it was.
    if (mode == 0x13)
        for (uint32_t i = 0; i < frame_bytes; ++i) machine_memory[uint32_t{video_segment} * 16 + i] = 0;
    machine_mode = mode;
    host_video_mode(mode);
}

int machine_keys_waiting() { return (key_tail - key_head + key_slots) % key_slots; }

bool machine_push_key(uint16_t key) {
    int next = (key_tail + 1) % key_slots;
    if (next == key_head) return false;
    key_buffer[key_tail] = key;
    key_tail = next;
    return true;
}

bool bios_key_available() {
    host_keyboard_poll();
    return key_head != key_tail;
}

uint16_t bios_read_key() {
    while (key_head == key_tail) host_keyboard_wait();
    uint16_t key = key_buffer[key_head];
    key_head = (key_head + 1) % key_slots;
    return key;
}

// --- DOS --------------------------------------------------------------------

bool dos_allocate(uint16_t paragraphs, uint16_t* segment) {
    if (paragraphs > free_paragraphs) return false;
    *segment = static_cast<uint16_t>(free_start);
    uint32_t left = free_paragraphs - paragraphs;
    free_start += uint32_t{paragraphs} + 1;
    free_paragraphs = left >= 1 ? left - 1 : 0;
    return true;
}

void dos_print(const char* text) {
    uint32_t n = 0;
    while (text[n] != '$') ++n;
    // Only the console is ever printed to; the program writes nothing after
    // standard output has been redirected.
    if (handle_kind[stdout_handle] == Handle::device) host_console_write(text, n);
}

bool dos_create(const char* name, uint16_t /*attributes*/, uint16_t* handle) {
    int h = 0;
    while (h < handle_count && handle_kind[h] != Handle::closed) ++h;
    if (h == handle_count) return false;
    int host = host_file_create(name);
    if (host < 0) return false;
    handle_kind[h] = Handle::file;
    handle_host[h] = host;
    *handle = static_cast<uint16_t>(h);
    return true;
}

void dos_close(uint16_t handle) {
    if (handle < handle_count) close_handle(handle);
}

namespace {

// Thrown by dos_exit once the host has been told, caught by machine_run.
struct RunEnded {
    int code;
};

}  // namespace

void dos_exit(uint8_t code) {
    for (int h = 0; h < handle_count; ++h) close_handle(h);
    host_exit(code);
    throw RunEnded{code};
}

bool machine_run(const MachineConfig& config, void (*program)(), int* exit_code) {
    if (!machine_reset(config)) return false;
    try {
        program();
    } catch (const RunEnded& end) {
        *exit_code = end.code;
    }
    return true;
}

void machine_end_run() {
    bios_set_video_mode(0x03);
    dos_exit(0);
}

bool fpu_present() { return fpu_installed; }
