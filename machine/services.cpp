#include "machine/services.h"

#include "machine/platform.h"

void set_video_mode(uint8_t mode) { bios_set_video_mode(mode); }

bool key_waiting() { return bios_key_available(); }

// Only the character code in AL matters; the scan code in AH is dropped.
uint8_t read_key() { return static_cast<uint8_t>(bios_read_key() & 0xFF); }
