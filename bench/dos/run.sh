#!/usr/bin/env bash
# Frames per second of the DOS build in DOSBox, at several `cycles` settings
# (emulated instructions per millisecond; `max` is as many as this machine
# manages). Each setting runs the scripted build RIBBTEST.COM twice in one
# DOSBox session: ribbon frames only, then one ribbon frame and melt passes.
# The time is the BIOS timer's (18.2 ticks a second, emulated time, which
# DOSBox keeps in step with the wall clock) from frame 2 to the last frame.
# The scripted build writes no frame hashes here, but still checks every far
# dword access, which costs the ribbon phase a few per cent.
#
#   bench/dos/run.sh [BUILD_DIR] [CYCLES...]     defaults: build, 3000 10000 30000 100000 max
#   RIBBON_FRAMES=N (default 1000), MELT_PASSES=N (default 100) per run
#   (at 3000 cycles a melt pass takes more than a second)
set -euo pipefail

build=${1:-build}
shift || true
settings=("$@")
[ ${#settings[@]} -gt 0 ] || settings=(3000 10000 30000 100000 max)
ribbon_frames=${RIBBON_FRAMES:-1000}
melt_passes=${MELT_PASSES:-100}
com=$(realpath "$build/hosts/dos/RIBBTEST.COM")
command -v dosbox >/dev/null || { echo "dosbox is not installed (Debian package dosbox)" >&2; exit 2; }
[ -f "$com" ] || { echo "no $com: build the target ribbmelt_com first" >&2; exit 2; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mark=$(grep -obUa PROBEPATCH "$com" | head -1 | cut -d: -f1)

# Runs one key script at one setting; prints "FRAMES TICKS".
run() {
  local cycles=$1 script=$2 drive="$scratch/c"
  rm -rf "$drive" && mkdir -p "$drive" "$scratch/home"
  cp "$com" "$drive/RIBBTEST.COM"
  printf '\x01\x00' | dd of="$drive/RIBBTEST.COM" bs=1 seek=$((mark + 20)) conv=notrunc status=none
  printf '%s' "$script" > "$drive/KEYS.TXT"
  local core=normal
  [ "$cycles" = max ] && core=dynamic
  cat > "$scratch/dosbox.conf" <<CONF
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=$core
cycles=$cycles
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "$drive"
c:
RIBBTEST.COM
exit
CONF
  HOME="$scratch/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout 600 dosbox -conf "$scratch/dosbox.conf" -noconsole >/dev/null 2>&1
  local mode frame stack ticks
  read -r mode frame stack ticks < <(tr -d '\r' < "$drive/STATE.TXT")
  echo "$((frame - 2)) $ticks"
}

fps() { awk -v f="$1" -v t="$2" 'BEGIN { if (t > 0) printf "%.3g", f / (t / 18.2065); else printf "-" }'; }

printf '%-8s %14s %14s\n' cycles "ribbon fps" "melt fps"
for cycles in "${settings[@]}"; do
  read -r rf rt < <(run "$cycles" "$ribbon_frames:a")
  read -r mf mt < <(run "$cycles" "1:esc,$((melt_passes + 1)):esc")
  printf '%-8s %14s %14s\n' "$cycles" "$(fps "$rf" "$rt")" "$(fps "$mf" "$mt")"
done
