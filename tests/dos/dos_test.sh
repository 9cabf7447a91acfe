#!/usr/bin/env bash
# Runs RIBBMELT.COM and its scripted test build RIBBTEST.COM in DOSBox,
# headless, and checks what they did.
#
#   dos_test.sh frames SCRIPT  RIBBTEST.COM's video memory, DAC and the hash of
#                              every frame equal the modelled machine's for
#                              the key script; exit code 0; mode 13h shown
#   dos_test.sh esc-esc        RIBBMELT.COM under Xvfb: mode 13h, then Esc,
#                              Esc typed with xdotool end it with exit code 0
#   dos_test.sh memory         RIBBMELT.COM with too little free memory
#
# Paths come from the environment: DOS_COM, DOS_TEST_COM, CAPTURE_TOOL,
# FRAME_HASHES. Exit code 77 means skipped. KEEP_SCRATCH=1 keeps the scratch
# directory (DOSBox's drive C, its configuration and log) for a look.
set -euo pipefail

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

command -v dosbox >/dev/null || skip "dosbox is not installed (Debian package dosbox)"
for var in DOS_COM DOS_TEST_COM CAPTURE_TOOL FRAME_HASHES; do
  [ -n "${!var:-}" ] && declare "$var=$(realpath "${!var}")"
done

scratch=$(mktemp -d)
xvfb_pid=""
dosbox_pid=""
cleanup() {
  [ -n "$dosbox_pid" ] && kill "$dosbox_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${KEEP_SCRATCH:-}" ] && echo "scratch: $scratch" || rm -rf "$scratch"
}
trap cleanup EXIT
drive="$scratch/c"
mkdir -p "$drive" "$scratch/home" "$scratch/host"

# The batch file runs the program, then records its exit code in a marker
# file: DOSBox itself always exits with 0.
#   run_line NAME COMMAND  (NAME.OUT holds standard output, NAME.RC the code)
batch=()
run_line() {
  local name=$1; shift
  batch+=("$* > $name.OUT"
          "IF ERRORLEVEL 255 GOTO ${name}X"
          "IF ERRORLEVEL 2 GOTO ${name}O"
          "IF ERRORLEVEL 1 GOTO ${name}1"
          "ECHO 0 > $name.RC" "GOTO ${name}E"
          ":${name}X" "ECHO 255 > $name.RC" "GOTO ${name}E"
          ":${name}O" "ECHO other > $name.RC" "GOTO ${name}E"
          ":${name}1" "ECHO 1 > $name.RC"
          ":${name}E")
}

# Runs the batch in DOSBox; extra environment (e.g. DISPLAY) comes from the caller.
start_dosbox() {
  printf '%s\r\n' "${batch[@]}" > "$drive/RUN.BAT"
  cat > "$scratch/dosbox.conf" <<CONF
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=svga_s3
memsize=16
captures=$scratch/capture
[cpu]
core=dynamic
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "$drive"
c:
call RUN.BAT
exit
CONF
  mkdir -p "$scratch/capture"
  HOME="$scratch/home" SDL_AUDIODRIVER=dummy \
    timeout 120 dosbox -conf "$scratch/dosbox.conf" -noconsole >"$scratch/dosbox.log" 2>&1 &
  dosbox_pid=$!
}
wait_dosbox() {
  local rc=0
  wait "$dosbox_pid" || rc=$?
  dosbox_pid=""
  [ "$rc" -eq 124 ] && { tail -5 "$scratch/dosbox.log"; fail "DOSBox did not finish within 40 s"; }
  [ "$rc" -eq 0 ] || { tail -5 "$scratch/dosbox.log"; fail "DOSBox ended with $rc"; }
}
run_dosbox() { SDL_VIDEODRIVER=dummy start_dosbox; wait_dosbox; }

# DOSBox names files in upper case.
dos_file() { echo "$drive/$1"; }
exit_code() { [ -f "$(dos_file "$1.RC")" ] || fail "$1: no exit code recorded"; tr -d ' \r\n' < "$(dos_file "$1.RC")"; }
expect_exit() {
  local got; got=$(exit_code "$1")
  [ "$got" = "$2" ] || { cat -A "$(dos_file "$1.OUT")" || true; fail "$1: exit code $got, expected $2"; }
}

case "${1:-}" in
frames)
  script=${2:?key script}
  cp "$DOS_TEST_COM" "$drive/RIBBTEST.COM"
  printf '%s' "$script" > "$drive/KEYS.TXT"
  run_line RUN RIBBTEST.COM
  run_dosbox
  expect_exit RUN 0
  [ -s "$(dos_file VIDEO.BIN)" ] || fail "no VIDEO.BIN written"
  read -r mode frame stack < <(tr -d '\r' < "$(dos_file STATE.TXT)")
  [ "$mode" = "13" ] || fail "video mode $mode at the end, expected 13"
  [ -f "$(dos_file TST.LOG)" ] && [ ! -s "$(dos_file TST.LOG)" ] || fail "no empty TST.LOG"

  cd "$scratch/host"
  rc=0
  "$CAPTURE_TOOL" --keys "$script" --dump-video video.bin --dump-dac dac.bin || rc=$?
  [ "$rc" -eq 0 ] || fail "ribbonmelt-capture ended with $rc"
  "$FRAME_HASHES" "$script" hashes.bin
  host_frames=$(( $(stat -c %s hashes.bin) / 4 ))
  dos_frames=$(( $(stat -c %s "$(dos_file HASHES.BIN)") / 4 ))
  [ "$host_frames" -eq "$dos_frames" ] || fail "DOS showed $dos_frames frames, the model $host_frames"
  [ "$frame" -eq "$host_frames" ] || fail "picture written at frame $frame, not $host_frames"
  differing=$(cmp -l hashes.bin "$(dos_file HASHES.BIN)" | awk '{ print int(($1 - 1) / 4) + 1 }' | sort -un | wc -l || true)
  echo "script $script: $dos_frames frames compared, $differing differ; $stack bytes of stack used"
  if [ "$differing" -ne 0 ]; then
    echo "first differing frames: $(cmp -l hashes.bin "$(dos_file HASHES.BIN)" | awk '{ print int(($1 - 1) / 4) + 1 }' | sort -un | head -5 | tr '\n' ' ')"
    fail "frames differ from the modelled machine's"
  fi
  cmp video.bin "$(dos_file VIDEO.BIN)" || fail "video memory differs from ribbonmelt-capture --dump-video"
  cmp dac.bin "$(dos_file DAC.BIN)" || fail "DAC levels differ from ribbonmelt-capture --dump-dac"
  ;;

esc-esc)
  command -v Xvfb >/dev/null || skip "Xvfb is not installed (Debian package xvfb)"
  command -v xdotool >/dev/null || skip "xdotool is not installed (Debian package xdotool)"
  cp "$DOS_COM" "$drive/RIBBMELT.COM"
  printf 'old content\r\n' > "$drive/TST.LOG"
  run_line RUN RIBBMELT.COM
  exec 3> "$scratch/display"
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 50); do [ -s "$scratch/display" ] && break; sleep 0.1; done
  [ -s "$scratch/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(cat "$scratch/display")"
  SDL_VIDEODRIVER=x11 start_dosbox
  window=""
  # Generous waits: on a loaded machine DOSBox can take many seconds to start.
  for _ in $(seq 400); do
    window=$(xdotool search --name DOSBox 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "no DOSBox window"
  xdotool mousemove --window "$window" 20 20
  # A screenshot from DOSBox itself (Ctrl+F5) has the size of the video
  # mode: 320 x 200 is mode 13h; the DOS prompt's text mode gives 640 x 400.
  png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }'; }
  size=none
  for shot in $(seq 150); do
    xdotool key ctrl+F5
    sleep 0.3
    latest=$(ls -t "$scratch/capture"/*.png 2>/dev/null | head -1) || true
    [ -n "$latest" ] && size=$(png_size "$latest" 2>/dev/null) && [ "$size" = "320x200" ] && break
  done
  [ "$size" = "320x200" ] || fail "the screen never showed mode 13h's 320x200 (last: $size)"
  xdotool key Escape
  sleep 0.5
  xdotool key Escape
  wait_dosbox
  expect_exit RUN 0
  [ -f "$(dos_file TST.LOG)" ] && [ ! -s "$(dos_file TST.LOG)" ] || fail "TST.LOG is not there and empty"
  [ ! -s "$(dos_file RUN.OUT)" ] || fail "the program printed something"
  ;;

memory)
  cp "$DOS_COM" "$drive/RIBBMELT.COM"
  # About 632 KB are free. The program keeps about 28 KB and needs two blocks
  # of 64 KB: 131 KB left lets the first frame through and refuses the
  # second, 71 KB refuses the first, 17 KB does not hold the program.
  batch+=("LOADFIX -500"); run_line SECOND RIBBMELT.COM; batch+=("LOADFIX -f")
  batch+=("LOADFIX -560"); run_line FIRST RIBBMELT.COM; batch+=("LOADFIX -f")
  batch+=("LOADFIX -615"); run_line SMALL RIBBMELT.COM; batch+=("LOADFIX -f")
  run_dosbox
  for name in SECOND FIRST; do
    expect_exit "$name" 1
    printf 'ERROR\a\r\n' | cmp - "$(dos_file "$name.OUT")" || fail "$name: output is not ERROR, bell, CR, LF"
  done
  [ ! -e "$(dos_file TST.LOG)" ] || fail "TST.LOG was created"
  expect_exit SMALL other
  grep -q "Program too big to fit in memory" "$(dos_file SMALL.OUT)" || fail "SMALL: no message"
  ;;

*)
  echo "usage: dos_test.sh frames SCRIPT | esc-esc | memory" >&2
  exit 2
  ;;
esac
echo "passed"
