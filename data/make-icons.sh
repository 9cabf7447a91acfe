#!/usr/bin/env bash
# Draws the program's icons: 16 and 24 pixels pixel by pixel for their size
# (data/icons/small-icons.py), 32 to 256 from the drawing for any size
# (data/icons/ribbonmelt.svg, with rsvg-convert from Debian's librsvg2-bin).
# All have a transparent margin and corners. The icons are checked in; run
# this again only to change them.
#
#   data/make-icons.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
icons=$root/data/icons
command -v rsvg-convert >/dev/null ||
  { echo "make-icons.sh: needs rsvg-convert (Debian package librsvg2-bin)" >&2; exit 1; }
python3 "$icons/small-icons.py" "$icons"
for size in 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$icons/ribbonmelt.svg" -o "$icons/ribbonmelt-$size.png"
done
