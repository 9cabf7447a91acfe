#include "hosts/sdl/sharp_scale.h"

#include <cstring>

#include "machine/screen.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int source_w = screen_width;
constexpr int source_h = screen_height;
constexpr uint32_t opaque_black = 0xFF000000u;

// blend_pixels on two channels at a time: every sum is at most
// 255 * 256 + 128, so 16 bits hold each.
inline uint32_t blend_swar(uint32_t a, uint32_t b, uint32_t w) {
    const uint32_t v = 256 - w;
    const uint32_t rb = ((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w + 0x00800080u) >> 8;
    const uint32_t ag = ((a >> 8 & 0x00FF00FFu) * v + (b >> 8 & 0x00FF00FFu) * w + 0x00800080u);
    return (rb & 0x00FF00FFu) | (ag & 0xFF00FF00u);
}

void blend_rows(const uint32_t* a, const uint32_t* b, unsigned w, uint32_t* out) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i wb = _mm_set1_epi16(static_cast<short>(w));
    const __m128i wa = _mm_set1_epi16(static_cast<short>(256 - w));
    const __m128i half = _mm_set1_epi16(128);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= source_w; i += 4) {
        __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        __m128i lo = _mm_add_epi16(
            _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(pa, zero), wa),
                          _mm_mullo_epi16(_mm_unpacklo_epi8(pb, zero), wb)),
            half);
        __m128i hi = _mm_add_epi16(
            _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(pa, zero), wa),
                          _mm_mullo_epi16(_mm_unpackhi_epi8(pb, zero), wb)),
            half);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
    }
#endif
    for (; i < source_w; ++i) out[i] = blend_swar(a[i], b[i], w);
}

// One output row from one (possibly blended) picture row. Runs are filled
// four pixels at a time and may write up to three pixels past their end,
// which the next run or the line's spare room takes.
void expand_row(const std::vector<ScaleRun>& runs, const uint32_t* row, uint32_t* line) {
    uint32_t* o = line;
    for (const ScaleRun& run : runs) {
        if (run.weight) {
            *o++ = blend_swar(row[run.index], row[run.index + 1], run.weight);
            continue;
        }
        const uint32_t c = row[run.index];
#if defined(__SSE2__)
        const __m128i v = _mm_set1_epi32(static_cast<int>(c));
        for (int k = 0; k < run.count; k += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k), v);
#else
        for (int k = 0; k < run.count; ++k) o[k] = c;
#endif
        o += run.count;
    }
}

void fill(uint32_t* p, int n, uint32_t c) {
    for (int i = 0; i < n; ++i) p[i] = c;
}

// Output rows go to memory that the display reads next, not this thread:
// stores that bypass the cache save reading every line in first.
void copy_row(uint32_t* dst, const uint32_t* src, int n) {
    int i = 0;
#if defined(__SSE2__)
    for (; i < n && reinterpret_cast<uintptr_t>(dst + i) % 16 != 0; ++i) dst[i] = src[i];
    for (; i + 4 <= n; i += 4)
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
#endif
    for (; i < n; ++i) dst[i] = src[i];
}

}  // namespace

// Output pixel j covers [j * source, (j + 1) * source) in units of 1/dest of
// a picture pixel; whatever of it lies past the end of the picture pixel it
// starts in is the next pixel's share.
ScaleTap scale_tap(int source, int dest, int j) {
    const int64_t start = int64_t{j} * source;
    const int64_t index = start / dest;
    const int64_t over = start + source - (index + 1) * dest;
    if (over <= 0) return {static_cast<uint16_t>(index), 0};
    return {static_cast<uint16_t>(index), static_cast<uint16_t>((over * 256 + source / 2) / source)};
}

uint32_t blend_pixels(uint32_t a, uint32_t b, unsigned w) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t ca = a >> shift & 0xFF, cb = b >> shift & 0xFF;
        out |= ((ca * (256 - w) + cb * w + 128) >> 8) << shift;
    }
    return out;
}

void sharp_scale_prepare(SharpScaler& s, int out_w, int out_h, int x, int y, int w, int h) {
    s.out_w = out_w;
    s.out_h = out_h;
    s.x = x;
    s.y = y;
    s.w = w;
    s.h = h;
    s.rows.resize(h);
    for (int j = 0; j < h; ++j) s.rows[j] = scale_tap(source_h, h, j);
    s.runs.clear();
    for (int j = 0; j < w; ++j) {
        const ScaleTap t = scale_tap(source_w, w, j);
        if (t.weight) {
            s.runs.push_back({t.index, 1, t.weight});
        } else if (!s.runs.empty() && !s.runs.back().weight && s.runs.back().index == t.index) {
            ++s.runs.back().count;
        } else {
            s.runs.push_back({t.index, 1, 0});
        }
    }
    s.blended.resize(source_w);
    s.previous.clear();  // a new output: everything to be written
    s.line.resize(static_cast<size_t>(w) + 4);
}

void sharp_scale(SharpScaler& s, const uint32_t* picture, uint32_t* out, size_t pitch,
                 bool whole) {
    if (s.previous.empty()) whole = true;
    if (whole) {
        for (int r = 0; r < s.out_h; ++r) {
            uint32_t* row = out + r * pitch;
            if (r < s.y || r >= s.y + s.h) {
                fill(row, s.out_w, opaque_black);
            } else {
                fill(row, s.x, opaque_black);
                fill(row + s.x + s.w, s.out_w - s.x - s.w, opaque_black);
            }
        }
    }
    s.previous.resize(source_w * source_h);
    s.changed.resize(source_h);
    const size_t row_bytes = source_w * sizeof(uint32_t);
    for (int r = 0; r < source_h; ++r) {
        const uint32_t* now = picture + r * source_w;
        uint32_t* before = s.previous.data() + r * source_w;
        s.changed[r] = whole || std::memcmp(now, before, row_bytes) != 0;
        if (s.changed[r]) std::memcpy(before, now, row_bytes);
    }
    s.bands.clear();
    ScaleTap in_line{0xFFFF, 0};  // the tap `line` holds
    for (int r = 0; r < s.h; ++r) {
        const ScaleTap t = s.rows[r];
        if (!s.changed[t.index] && !(t.weight && s.changed[t.index + 1])) continue;
        // Rows inside one picture row are all alike: most of a large window
        // is copies.
        if (t.index != in_line.index || t.weight != in_line.weight) {
            const uint32_t* row = picture + t.index * source_w;
            if (t.weight) {
                blend_rows(row, row + source_w, t.weight, s.blended.data());
                row = s.blended.data();
            }
            expand_row(s.runs, row, s.line.data());
            in_line = t;
        }
        copy_row(out + (s.y + r) * pitch + s.x, s.line.data(), s.w);
        if (!s.bands.empty() && s.bands.back().second == s.y + r)
            ++s.bands.back().second;
        else
            s.bands.emplace_back(s.y + r, s.y + r + 1);
    }
#if defined(__SSE2__)
    _mm_sfence();  // the streamed rows are in memory before the display is told
#endif
}

void sharp_scale_reference(const uint32_t* picture, int out_w, int out_h, int x, int y, int w,
                           int h, uint32_t* out, size_t pitch) {
    for (int r = 0; r < out_h; ++r)
        for (int c = 0; c < out_w; ++c) {
            uint32_t& o = out[r * pitch + c];
            if (r < y || r >= y + h || c < x || c >= x + w) {
                o = opaque_black;
                continue;
            }
            const ScaleTap tx = scale_tap(source_w, w, c - x);
            const ScaleTap ty = scale_tap(source_h, h, r - y);
            const int x0 = tx.index, x1 = tx.weight ? x0 + 1 : x0;
            const int y0 = ty.index, y1 = ty.weight ? y0 + 1 : y0;
            const uint32_t left =
                blend_pixels(picture[y0 * source_w + x0], picture[y1 * source_w + x0], ty.weight);
            const uint32_t right =
                blend_pixels(picture[y0 * source_w + x1], picture[y1 * source_w + x1], ty.weight);
            o = blend_pixels(left, right, tx.weight);
        }
}
