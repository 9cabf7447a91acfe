#!/usr/bin/env bash
# Where FSIN and FCOS (the coprocessor's, on this machine) and glibc's sinl
# and cosl put a ribbon coordinate apart: runs the analysis of
# ribbonmelt-x87-sweep-fpu over a long stretch of times, in chunks of 20
# million side by side, and prints one summary line per chunk.
#
#   bench/dos/fsin_sweep.sh [BUILD_DIR] [FIRST] [LAST] [JOBS]
#   defaults: build 1 200000000 4 (about 55 s of one core per chunk)
set -euo pipefail
build=${1:-build}
first=${2:-1}
last=${3:-200000000}
jobs=${4:-4}
sweep=$build/tests/dos/ribbonmelt-x87-sweep-fpu
[ -x "$sweep" ] || { echo "no $sweep: build the target ribbonmelt-x87-sweep-fpu first" >&2; exit 2; }
chunk=20000000
for ((a = first; a <= last; a += chunk)); do
  b=$((a + chunk - 1)); [ "$b" -le "$last" ] || b=$last
  echo "$a $b"
done | xargs -P "$jobs" -n 2 sh -c '"$0" sines "$1" "$2" | head -2 | tr "\n" " "; echo' "$sweep" |
  sort -t' ' -k3 -n
