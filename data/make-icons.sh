#!/usr/bin/env bash
# Draws the program's icon from its own picture: ribbon frame 600 as the
# capture tool shows it, a square of the screen (240 x 200 pixels, which a
# 4:3 screen showed square) scaled to each size. The icons are checked in;
# run this again only to change them.
#
#   data/make-icons.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
capture=$build/ribbonmelt-capture
[ -x "$capture" ] || { echo "make-icons.sh: build $capture first" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "make-icons.sh: needs ffmpeg" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && "$capture" --frames 600 --png frame.png)
for size in 16 24 32 48 64 128 256; do
  ffmpeg -loglevel error -y -i "$scratch/frame.png" \
    -vf "crop=240:200:20:0,scale=$size:$size:flags=area,format=rgb24" \
    -frames:v 1 "$root/data/icons/ribbonmelt-$size.png"
done
