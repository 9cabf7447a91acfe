// The two moving segments' paths: each coordinate swings along a sine or a
// cosine of the time, with its own period.
#pragma once

#include <cstdint>

#include "machine/x87.h"

enum class Curve { sin, cos };

struct Path {
    Curve curve;
    float period;
};

constexpr float time_divisor = 4.0f;
constexpr float x_amplitude = 150.0f;
constexpr float x_centre = 160.0f;
constexpr float y_amplitude = 90.0f;
constexpr float y_centre = 100.0f;
constexpr float fixed_scale = 65536.0f;

// x0, y0, x1, y1 of segments A and B.
constexpr Path paths[2][4] = {
    {{Curve::sin, 80.0f}, {Curve::cos, 50.0f}, {Curve::sin, 60.0f}, {Curve::sin, 100.0f}},
    {{Curve::sin, 82.0f}, {Curve::cos, 58.0f}, {Curve::sin, 60.0f}, {Curve::sin, 66.0f}},
};

// The curve's argument at time t, and where its value f puts the coordinate
// (in 1/65,536 pixel) before the store to an integer rounds it.
inline Extended curve_argument(const Path& path, int32_t t) { return Extended(t) / time_divisor / path.period; }
inline Extended curve_point(Extended f, float amplitude, float centre) { return (f * amplitude + centre) * fixed_scale; }
