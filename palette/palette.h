// The 256-colour palette: two ramps that meet at black (index 128), and its
// gamma-corrected upload to the 6-bit DAC.
#pragma once

#include <cstdint>

struct PaletteEntry {
    float r, g, b;
};

using Palette = PaletteEntry[256];
using DacLevel = uint8_t;

enum class RampDirection { upward, downward };

// The display gamma, set by the driver before the upload. It lives in a
// namespace because the C library already owns the global name gamma.
namespace palette {
extern float gamma;
}

void add_ramp(Palette& palette, const PaletteEntry& colour, RampDirection direction);
void build_palette(Palette& palette);
DacLevel gamma_to_dac(float x);
void upload_palette(const Palette& palette);
