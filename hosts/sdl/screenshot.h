// F12: the screen as an indexed PNG, "ribbonmelt-NNNN.png" with the next
// free number in the pictures' folder.
#pragma once

#include <cstdint>
#include <string>

// The number after the highest "ribbonmelt-NNNN.png" among these names
// (1 when there is none).
int next_screenshot_number(const char* const* names, int count);

// Saves the picture in `folder` ("." for the current one) under the next
// free name, never replacing a file; the name chosen (with the folder, unless
// it is ".") is put in *name. On failure returns false with the reason in
// *error, which names the folder where the folder is at fault.
bool save_screenshot(const std::string& folder, const uint8_t* video, const uint8_t (*dac)[3],
                     std::string* name, std::string* error);
