// The screen as an 8-bit indexed PNG in the DAC's colours.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "hosts/common/dac_convert.h"

// Writes the 320x200 picture (the first 64,000 bytes of video memory) with a
// pHYs chunk for the 1:1.2 pixel shape of a 4:3 screen. The file appears
// whole or not at all. On failure returns false and says why in *error.
bool write_screen_png(const std::string& path, const uint8_t* video, const uint8_t (*dac)[3],
                      std::string* error);

// The same PNG written to an open stream; false when encoding failed (the
// stream's own errors show in ferror).
bool encode_screen_png(FILE* stream, const uint8_t* video, const uint8_t (*dac)[3]);
