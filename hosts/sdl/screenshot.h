// F12: the screen as an indexed PNG, "ribbonmelt-NNNN.png" in the current
// directory with the next free number.
#pragma once

#include <cstdint>
#include <string>

// The number after the highest "ribbonmelt-NNNN.png" among these names
// (1 when there is none).
int next_screenshot_number(const char* const* names, int count);

// Saves the picture under the next free name, never replacing a file; the
// name chosen is put in *name. On failure returns false with the reason in
// *error.
bool save_screenshot(const uint8_t* video, const uint8_t (*dac)[3], std::string* name,
                     std::string* error);
