/*
 * Builds the colours as fractions from two ramps, then converts each component to a
 * gamma-corrected level for the DAC. palette::gamma starts at zero and must be set before an
 * upload.
 */
#include "palette/palette.h"

#include "machine/platform.h"

float palette::gamma;

namespace {

float& component(PaletteEntry& e, int k) { return k == 0 ? e.r : k == 1 ? e.g : e.b; }
float component(const PaletteEntry& e, int k) { return k == 0 ? e.r : k == 1 ? e.g : e.b; }

}  // namespace

// Upward fills 128..191 (black to the colour) and 192..255 (the colour to
// white); downward mirrors that onto 128..65 and 64..1.
void add_ramp(Palette& palette, const PaletteEntry& colour, RampDirection direction) {
    for (int i = 0; i < 64; ++i) {
        PaletteEntry& dark = palette[direction == RampDirection::upward ? 128 + i : 128 - i];
        PaletteEntry& light = palette[direction == RampDirection::upward ? 192 + i : 64 - i];
        for (int k = 0; k < 3; ++k) {
            Extended c = component(colour, k);
            // Being Extended, n makes n / 63 a fraction. Upward, i = 63 puts the full colour at
            // 191 and white at 255, while i = 0 puts the colour at 192 too.
            Extended n = i;
            component(dark, k) = static_cast<float>((n * c) / 63);
            component(light, k) = static_cast<float>((1 - n / 63) * c + n / 63);
        }
    }
}

void build_palette(Palette& palette) {
    // Neither ramp writes entry 0, which therefore stays black.
    for (PaletteEntry& e : palette) e = PaletteEntry{0.0f, 0.0f, 0.0f};
    add_ramp(palette, PaletteEntry{1.0f, 0.0f, 0.0f}, RampDirection::upward);
    add_ramp(palette, PaletteEntry{0.0f, 0.1f, 1.0f}, RampDirection::downward);
}

DacLevel gamma_to_dac(float x) {
    // Zero and negative values must not reach the logarithm.
    if (x < 0.0001f) return 0;
    if (x > 1.0f) return 63;
    Extended level = x87_exp(x87_ln(Extended{x}) / Extended{palette::gamma}) * 63;
    return static_cast<DacLevel>(x87_store_int16(level));
}

void upload_palette(const Palette& palette) {
    // Set once: the DAC advances by itself after every three data writes.
    port_out8(dac_write_index_port, 0);
    for (const PaletteEntry& e : palette) {
        port_out8(dac_data_port, gamma_to_dac(e.r));
        port_out8(dac_data_port, gamma_to_dac(e.g));
        port_out8(dac_data_port, gamma_to_dac(e.b));
    }
}
