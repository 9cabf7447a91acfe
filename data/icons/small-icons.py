#!/usr/bin/env python3
"""Draws the 16 and 24 pixel icons pixel by pixel, for their size: a dark
tile with a transparent margin and rounded corners, a red ribbon falling
from the top left and a blue one rising over it from the bottom left, each
a whole number of pixels wide with a darker edge, nothing smoothed.

    small-icons.py OUTPUT_DIR
"""
import struct
import sys
import zlib

TILE = (20, 20, 42, 255)
RED, RED_EDGE = (230, 36, 28, 255), (128, 16, 16, 255)
BLUE, BLUE_EDGE = (44, 92, 244, 255), (16, 36, 128, 255)
CLEAR = (0, 0, 0, 0)

# size: margin, corner cut, ribbon half-width (pixels off the centre line)
SHAPES = {16: (1, 2, 1), 24: (1, 3, 2)}


def draw(n):
    margin, corner, half = SHAPES[n]
    lo, hi = margin, n - 1 - margin
    px = [[CLEAR] * n for _ in range(n)]
    for y in range(n):
        for x in range(n):
            if not (lo <= x <= hi and lo <= y <= hi):
                continue
            # Corners cut on the diagonal: a rounded look at this size.
            dx = min(x - lo, hi - x)
            dy = min(y - lo, hi - y)
            if dx + dy < corner:
                continue
            px[y][x] = TILE
            # Red: the falling diagonal, blue: the rising one, drawn over it.
            d_red = (y - x)
            d_blue = (x + y - (n - 1))
            if abs(d_red) <= half + 1 and dx > 0 and dy > 0:
                px[y][x] = RED if abs(d_red) <= half - (1 if half > 1 else 0) or half == 1 and abs(d_red) < 1 else RED_EDGE
            if abs(d_blue) <= half + 1 and dx > 0 and dy > 0:
                px[y][x] = BLUE if abs(d_blue) <= half - (1 if half > 1 else 0) or half == 1 and abs(d_blue) < 1 else BLUE_EDGE
    return px


def png(px):
    n = len(px)
    raw = b"".join(b"\0" + b"".join(bytes(c) for c in row) for row in px)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


for size in SHAPES:
    with open(f"{sys.argv[1]}/ribbonmelt-{size}.png", "wb") as out:
        out.write(png(draw(size)))
