// The LZW coding of one GIF image, with a choice per pixel: a pixel may be
// written as either of two values (an unchanged pixel as its own colour or
// as the transparent one, both showing the same), and the coder takes
// whichever continues the string it is matching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Codes count pixels: pixel i is first[i] or, when that does not continue
// the current string, second[i] (equal to first[i] where there is no
// choice). Values must be below 1 << min_code_size (2..8). Appends the
// image data as GIF stores it, in sub-blocks of up to 255 bytes with the
// terminating empty block, after the minimum code size byte. Gives up and
// returns false as soon as out would grow beyond limit bytes.
//
// When the table of 4096 strings is full, the coder goes on with the
// strings it has while they serve about as well as before, and starts again
// with a clear code when they no longer do.
bool gif_lzw_encode(const uint8_t* first, const uint8_t* second, size_t count, int min_code_size,
                    size_t limit, std::vector<uint8_t>* out);
