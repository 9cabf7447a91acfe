// The program's own thin wrappers over the BIOS services it uses.
#pragma once

#include <cstdint>

void set_video_mode(uint8_t mode);
bool key_waiting();
uint8_t read_key();
