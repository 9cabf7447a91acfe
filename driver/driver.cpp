/*
 * Runs the demo from start-up to exit: it sets up frames, palette and video mode, then runs the
 * ribbon phase and the melt phase, each until Esc. Both phases do one step of drawing and then
 * poll the keyboard once. The frames and the time are globals, which reset_program_state clears
 * between runs.
 */
#include "driver/driver.h"

#include "machine/platform.h"
#include "machine/services.h"
#include "melt/melt.h"
#include "ribbon/ribbon.h"

Frame template_frame;
Palette palette_table;
int32_t ribbon_time;
float spare_setting;

namespace {

// At most one key per frame; returns it, or -1 when none was waiting.
// Space waits for one more key, whatever it is, and discards it.
int poll_keyboard() {
    if (!key_waiting()) return -1;
    uint8_t key = read_key();
    // This key is dropped even when it is Esc, so Esc after a space ends the pause but not the
    // phase.
    if (key == key_space) read_key();
    return key;
}

// Closing standard output first makes the new file take its handle.
void redirect_stdout_to_log() {
    uint16_t handle;
    dos_close(stdout_handle);
    dos_create("tst.log", 0, &handle);
}

void fill_template() {
    for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x)
            mem_write8(template_frame.segment, static_cast<uint16_t>(y * screen_width + x), 128);
}

}  // namespace

void run_ribbon_phase() {
    ribbon_time = ribbon_start_time;
    for (;;) {
        // The time advances before the drawing, so the first frame is 23985.
        ribbon_time = wrap_add(ribbon_time, 1);
        ribbon_update(ribbon_time);
        copy_frame(draw_target, video_memory);
        int key = poll_keyboard();
        if (key == key_esc) return;
        if (key == key_plus) spare_setting += 0.5f;
        if (key == key_minus) spare_setting -= 0.5f;
    }
}

void run_melt_phase() {
    for (;;) {
        melt_pass();
        // The Esc that ended the ribbon phase is already consumed; it takes another to leave here,
        // after at least one pass.
        if (poll_keyboard() == key_esc) return;
    }
}

void run_program() {
    if (!fpu_present()) {
        dos_print("Numeric co-processor required\r\n$");
        dos_exit(255);
    }
    work_frame = acquire_frame();
    draw_target = work_frame;
    template_frame = acquire_frame();
    palette::gamma = 1.9f;
    build_palette(palette_table);
    redirect_stdout_to_log();
    set_video_mode(0x13);
    // This follows the mode set because a VGA BIOS loads its default colours with the mode.
    upload_palette(palette_table);
    fill_template();
    copy_frame(template_frame, work_frame);
    run_ribbon_phase();
    run_melt_phase();
    set_video_mode(0x03);
    dos_exit(0);
}

void reset_program_state() {
    work_frame = template_frame = Frame{0};
    draw_target = Frame{0};
    splat_amount = 0;
    for (PaletteEntry& e : palette_table) e = PaletteEntry{0.0f, 0.0f, 0.0f};
    palette::gamma = 0.0f;
    ribbon_time = 0;
    spare_setting = 0.0f;
    random_seed = 0;
}
