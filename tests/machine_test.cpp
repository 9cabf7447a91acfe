/*
 * Exercises the emulated PC beneath the program: memory frames, the DAC ports, the keyboard buffer
 * and DOS allocation. The machine is global state, so it is set up afresh before each scenario,
 * which keeps leftover keys, levels or allocations from deciding the next result.
 */
#include <gtest/gtest.h>

#include "machine/services.h"
#include "test_support.h"

namespace {

TEST(Frames, AcquiredFramesAreZeroFilledAndDistinct) {
    boot_machine();  // memory holds leftovers from "earlier programs"
    Frame a = acquire_frame();
    Frame b = acquire_frame();
    EXPECT_NE(a.segment, b.segment);
    // Segments count 16-byte paragraphs, so 4096 of them span the 65,536 bytes of one frame.
    EXPECT_GE(b.segment - a.segment, 4096);  // no overlap
    for (Frame f : {a, b})
        for (uint32_t i = 0; i < frame_bytes; ++i) ASSERT_EQ(mem_read8(f.segment, static_cast<uint16_t>(i)), 0);
}

TEST(Frames, CopyMovesAllOfTheSegmentIntoVideoMemory) {
    boot_machine();
    Frame f = acquire_frame();
    // As 31 is odd, 256 successive bytes take 256 different values, so neighbouring bytes never
    // match.
    for (uint32_t i = 0; i < frame_bytes; ++i) mem_write8(f.segment, static_cast<uint16_t>(i), static_cast<uint8_t>(i * 31 + 5));
    copy_frame(f, video_memory);
    for (uint32_t i = 0; i < frame_bytes; ++i) ASSERT_EQ(machine_video()[i], static_cast<uint8_t>(i * 31 + 5));
}

TEST(Dac, IndexPortThenThreeLevelsPerEntry) {
    boot_machine();
    port_out8(dac_write_index_port, 254);
    const uint8_t levels[] = {1, 2, 3, 4, 5, 6, 0x47, 8, 9};  // the last wraps to entry 0
    for (uint8_t l : levels) port_out8(dac_data_port, l);
    EXPECT_EQ(machine_dac[254][0], 1);
    EXPECT_EQ(machine_dac[254][2], 3);
    EXPECT_EQ(machine_dac[255][0], 4);
    // 0x47 loses its bit 6 and becomes 7.
    EXPECT_EQ(machine_dac[0][0], 7);  // six bits only
    EXPECT_EQ(machine_dac[0][2], 9);
    // A new index restarts at red.
    port_out8(dac_data_port, 10);
    // Entry 1 has only its red so far; if the position within the entry survived, 11 would land in
    // green.
    port_out8(dac_write_index_port, 5);
    port_out8(dac_data_port, 11);
    EXPECT_EQ(machine_dac[1][0], 10);
    EXPECT_EQ(machine_dac[5][0], 11);
}

TEST(Keyboard, BufferHoldsFifteenKeysInOrder) {
    boot_machine();
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(machine_push_key(static_cast<uint16_t>('a' + i)));
    EXPECT_FALSE(machine_push_key('z'));  // dropped, as the BIOS does
    // The refused key must not displace a stored one: the count stays at 15 and reading still
    // begins with 'a'.
    EXPECT_EQ(machine_keys_waiting(), 15);
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(key_waiting());
        EXPECT_EQ(read_key(), 'a' + i);
    }
    EXPECT_FALSE(key_waiting());
}

TEST(Keyboard, ReadKeyReturnsTheCharacterNotTheScanCode) {
    boot_machine();
    machine_push_key(0x4800);  // an arrow key: no character
    machine_push_key(0x011B);  // Esc
    // The arrow key's low byte is 0, yet reading it uses it up, so the next read gets 0x1B, which
    // is 27.
    EXPECT_EQ(read_key(), 0);
    EXPECT_EQ(read_key(), 27);
}

TEST(DosMemory, FreeMemoryDecidesWhetherTheProgramLoadsAndHowManyFramesFit) {
    // A frame takes 64 KB, hence the steps: 92 KB fits one frame, 92 + 64 = 156 fits two, and one
    // KB less loses a frame.
    const struct {
        uint32_t kb;
        bool loads;
        int frames;
    } cases[] = {
        {600, true, 2}, {156, true, 2}, {155, true, 1}, {92, true, 1},
        {91, true, 0}, {min_loadable_kb, true, 0}, {min_loadable_kb - 1, false, 0},
        {640, true, 2}, {641, false, 0},
    };
    for (const auto& c : cases) {
        reset_program_state();
        ASSERT_EQ(machine_reset(MachineConfig{c.kb, true}), c.loads) << c.kb;
        if (!c.loads) continue;
        // Counting stops at two, so 640 KB also reports 2.
        int frames = 0;
        uint16_t segment;
        while (frames < 2 && dos_allocate(4096, &segment)) ++frames;
        EXPECT_EQ(frames, c.frames) << c.kb;
    }
}

}  // namespace
