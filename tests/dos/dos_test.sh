#!/usr/bin/env bash
# Runs RIBBMELT.COM and its scripted test build RIBBTEST.COM in DOSBox,
# headless, and checks what they did.
#
#   dos_test.sh frames SCRIPT [MELT] [critical]
#                              RIBBTEST.COM's video memory, DAC and the hash of
#                              every frame equal the modelled machine's for
#                              the key script; exit code 0; mode 13h shown.
#                              MELT (FIRST-LAST): frames that are melt passes,
#                              each of which must change the picture.
#                              critical: creating tst.log meets a critical
#                              error; the run goes on without a prompt and
#                              without the file
#   dos_test.sh esc-esc        RIBBMELT.COM under Xvfb: mode 13h, then Esc,
#                              Esc typed with xdotool end it with exit code 0
#                              and text mode back
#   dos_test.sh memory         RIBBMELT.COM with too little free memory:
#                              ERROR, exit code 1, text mode back
#   dos_test.sh old-machines   RIBBTEST.COM with the processor probes patched
#                              to answer as an 8086, an 80286, no coprocessor
#                              and an 80287: one line each, exit code 255
#   dos_test.sh start-8086     (no emulator) RIBBMELT.COM's instructions up to
#                              the processor check are all 8086 ones
#
# Paths come from the environment: DOS_COM, DOS_TEST_COM, CAPTURE_TOOL,
# FRAME_HASHES, DOS_ELF. Exit code 77 means skipped. KEEP_SCRATCH=1 keeps the
# scratch directory (DOSBox's drive C, its configuration and log) for a look.
set -euo pipefail

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

if [ "${1:-}" = start-8086 ]; then
  command -v objdump >/dev/null || skip "objdump is not installed (Debian package binutils)"
  elf=${DOS_ELF:?}
  checked=$(nm "$elf" | awk '$3 == "cpu_checked" { print $1 }')
  [ -n "$checked" ] || fail "no cpu_checked in $elf"
  listing=$(objdump -d -m i8086 --start-address=0x100 --stop-address=0x"$checked" "$elf" |
            grep -P '^ +[0-9a-f]+:\t')
  [ "$(echo "$listing" | wc -l)" -ge 10 ] || fail "no start-up code found before cpu_checked"
  # 8086 instructions only: no operand or address size prefix, no FS or GS,
  # no two-byte opcode, nothing the 80186 added (immediate pushes, shifts by
  # a count, PUSHA, ENTER, ...). The allowed list is what a probe needs.
  bad=$(echo "$listing" | awk -F'\t' '{
          split($2, bytes, " "); mnemonic = $3; sub(/ .*/, "", mnemonic)
          if (bytes[1] ~ /^(66|67|0f|64|65)$/) { print; next }
          if (mnemonic !~ /^(cld|pushf|popf|push|pop|mov|and|or|xor|cmp|test|je|jne|jb|jae|jmp|int)$/) { print; next }
          if (mnemonic == "push" && $3 ~ /\$/) print }')
  [ -z "$bad" ] || { echo "$bad"; fail "instructions an 8086 does not have before the processor check"; }
  echo "$(echo "$listing" | wc -l) instructions before the processor check, all 8086"
  echo "passed"
  exit 0
fi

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
# file: DOSBox itself always exits with 0. Codes 0 to 5 and 255 are told
# apart, every other one is "other".
#   run_line NAME COMMAND  (NAME.OUT holds standard output, NAME.RC the code)
batch=()
run_line() {
  local name=$1; shift
  batch+=("$* > $name.OUT"
          "IF ERRORLEVEL 255 GOTO ${name}255"
          "IF ERRORLEVEL 6 GOTO ${name}O")
  local code
  for code in 5 4 3 2 1; do batch+=("IF ERRORLEVEL $code GOTO ${name}$code"); done
  batch+=("ECHO 0 > $name.RC" "GOTO ${name}E"
          ":${name}O" "ECHO other > $name.RC" "GOTO ${name}E")
  for code in 255 5 4 3 2 1; do batch+=(":${name}$code" "ECHO $code > $name.RC" "GOTO ${name}E"); done
  batch+=(":${name}E")
}

# Tiny programs around the one under test (raw 8086 code):
# SETMODE.COM sets mode 13h; GETMODE.COM ends with the current video mode as
# its exit code (INT 10h, AH = 0Fh).
write_mode_tools() {
  printf '\xb8\x13\x00\xcd\x10\xb8\x00\x4c\xcd\x21' > "$drive/SETMODE.COM"
  printf '\xb4\x0f\xcd\x10\xb4\x4c\xcd\x21' > "$drive/GETMODE.COM"
}

# Patches the word at OFFSET of RIBBTEST.COM's patch block (after its mark).
patch_word() {
  local file=$1 offset=$2 value=$3 mark
  mark=$(grep -obUa PROBEPATCH "$file" | head -1 | cut -d: -f1)
  [ -n "$mark" ] || fail "no patch block in $file"
  local bytes; bytes=$(printf '\\x%02x\\x%02x' $((value & 255)) $((value >> 8)))
  printf "$bytes" | dd of="$file" bs=1 seek=$((mark + offset)) conv=notrunc status=none
}

# A DOSBox session here takes 1 to 8 s; the limit leaves room for a loaded
# machine (and stays under the test's own timeout of 180 s).
dosbox_limit=120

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
    timeout "$dosbox_limit" dosbox -conf "$scratch/dosbox.conf" -noconsole >"$scratch/dosbox.log" 2>&1 &
  dosbox_pid=$!
}
wait_dosbox() {
  local rc=0
  wait "$dosbox_pid" || rc=$?
  dosbox_pid=""
  [ "$rc" -eq 124 ] && { tail -5 "$scratch/dosbox.log"; fail "DOSBox did not finish within $dosbox_limit s"; }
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
  melt=""; critical=""
  for option in "${@:3}"; do
    case "$option" in
      critical) critical=1 ;;
      *-*) melt=$option ;;
      *) fail "unknown option $option" ;;
    esac
  done
  cp "$DOS_TEST_COM" "$drive/RIBBTEST.COM"
  [ -n "$critical" ] && patch_word "$drive/RIBBTEST.COM" 18 1
  printf '%s' "$script" > "$drive/KEYS.TXT"
  run_line RUN RIBBTEST.COM
  run_dosbox
  # 4: DOS would have asked "Abort, Retry, Fail?"; 5: the program left its
  # own critical-error handler in place.
  expect_exit RUN 0
  [ -s "$(dos_file VIDEO.BIN)" ] || fail "no VIDEO.BIN written"
  read -r mode frame stack ticks < <(tr -d '\r' < "$(dos_file STATE.TXT)")
  [ "$mode" = "13" ] || fail "video mode $mode at the end, expected 13"
  if [ -n "$critical" ]; then
    [ ! -e "$(dos_file TST.LOG)" ] || fail "TST.LOG was created despite the critical error"
  else
    [ -f "$(dos_file TST.LOG)" ] && [ ! -s "$(dos_file TST.LOG)" ] || fail "no empty TST.LOG"
  fi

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
  if [ -n "$melt" ]; then
    # Every melt pass changes the picture: no two successive hashes equal.
    first=${melt%-*}; last=${melt#*-}
    [ "$last" -le "$dos_frames" ] || fail "melt passes $melt beyond the $dos_frames frames shown"
    still=$(od -An -v -tu4 -w4 "$(dos_file HASHES.BIN)" |
            awk -v first="$first" -v last="$last" 'NR >= first - 1 && NR <= last { if (NR >= first && $1 == previous) n++; previous = $1 } END { print n + 0 }')
    [ "$still" -eq 0 ] || fail "$still of the melt passes $melt left the picture as it was"
    echo "melt passes $melt: every one changed the picture"
  fi
  ;;

esc-esc)
  command -v Xvfb >/dev/null || skip "Xvfb is not installed (Debian package xvfb)"
  command -v xdotool >/dev/null || skip "xdotool is not installed (Debian package xdotool)"
  cp "$DOS_COM" "$drive/RIBBMELT.COM"
  write_mode_tools
  printf 'old content\r\n' > "$drive/TST.LOG"
  run_line RUN RIBBMELT.COM
  run_line MODE GETMODE.COM
  exec 3> "$scratch/display"
  # -noreset: without it the server starts over when its last client leaves,
  # and the check below is such a client; DOSBox, arriving while the server
  # starts over, would find no display.
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset >"$scratch/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 300); do [ -s "$scratch/display" ] && break; sleep 0.1; done
  [ -s "$scratch/display" ] || fail "Xvfb did not start within 30 s"
  export DISPLAY=":$(cat "$scratch/display")"
  # The server has said its number; DOSBox is started only once it also
  # answers a client, within 30 s.
  answered=$SECONDS
  until xdotool getdisplaygeometry >/dev/null 2>&1; do
    [ $((SECONDS - answered)) -lt 30 ] || { tail -5 "$scratch/xvfb.log"; fail "Xvfb on $DISPLAY does not answer"; }
    sleep 0.1
  done
  SDL_VIDEODRIVER=x11 start_dosbox
  window=""
  # Generous waits: on a loaded machine DOSBox can take many seconds to
  # start. Up to 60 s for the window (2 s here when idle), as long as DOSBox runs.
  started=$SECONDS
  while [ $((SECONDS - started)) -lt 60 ] && kill -0 "$dosbox_pid" 2>/dev/null; do
    window=$(xdotool search --name DOSBox 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.2
  done
  if [ -z "$window" ]; then
    echo "--- DOSBox log:"; tail -20 "$scratch/dosbox.log"
    echo "--- Xvfb log:"; tail -20 "$scratch/xvfb.log"
    echo "--- X sockets:"; ls -la /tmp/.X11-unix 2>&1 | tail -10
    kill -0 "$dosbox_pid" 2>/dev/null && fail "no DOSBox window within 60 s" || fail "DOSBox ended without a window"
  fi
  xdotool mousemove --window "$window" 20 20
  # DOSBox's own screenshot (below) of a screen not yet drawn has no size,
  # and the PNG library then aborts DOSBox: the first is taken once the
  # program has started (its output file made), the prompt long drawn.
  started=$SECONDS
  while [ ! -e "$(dos_file RUN.OUT)" ] && [ $((SECONDS - started)) -lt 60 ] &&
        kill -0 "$dosbox_pid" 2>/dev/null; do
    sleep 0.1
  done
  [ -e "$(dos_file RUN.OUT)" ] || { tail -20 "$scratch/dosbox.log"; fail "the program did not start within 60 s"; }
  # A screenshot from DOSBox itself (Ctrl+F5) has the size of the video
  # mode: 320 x 200 is mode 13h; the DOS prompt's text mode gives 640 x 400.
  png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }'; }
  size=none
  for shot in $(seq 150); do
    kill -0 "$dosbox_pid" 2>/dev/null || break
    xdotool key ctrl+F5
    sleep 0.3
    latest=$(ls -t "$scratch/capture"/*.png 2>/dev/null | head -1) || true
    [ -n "$latest" ] && size=$(png_size "$latest" 2>/dev/null) && [ "$size" = "320x200" ] && break
  done
  if [ "$size" != "320x200" ]; then
    echo "--- DOSBox log:"; tail -20 "$scratch/dosbox.log"
    kill -0 "$dosbox_pid" 2>/dev/null || fail "DOSBox ended before the screen showed mode 13h (last: $size)"
    fail "the screen never showed mode 13h's 320x200 (last: $size)"
  fi
  xdotool key Escape
  sleep 0.5
  xdotool key Escape
  wait_dosbox
  expect_exit RUN 0
  [ -f "$(dos_file TST.LOG)" ] && [ ! -s "$(dos_file TST.LOG)" ] || fail "TST.LOG is not there and empty"
  [ ! -s "$(dos_file RUN.OUT)" ] || fail "the program printed something"
  expect_exit MODE 3
  ;;

memory)
  cp "$DOS_COM" "$drive/RIBBMELT.COM"
  write_mode_tools
  # About 632 KB are free. The program keeps about 28 KB and needs two blocks
  # of 64 KB: 131 KB left lets the first frame through and refuses the
  # second, 71 KB refuses the first, 17 KB does not hold the program.
  # Each is started in mode 13h, so that its switch back to text shows.
  batch+=("LOADFIX -500" "SETMODE.COM"); run_line SECOND RIBBMELT.COM; run_line SECONDM GETMODE.COM
  batch+=("LOADFIX -f")
  batch+=("LOADFIX -560" "SETMODE.COM"); run_line FIRST RIBBMELT.COM; run_line FIRSTM GETMODE.COM
  batch+=("LOADFIX -f")
  batch+=("LOADFIX -615"); run_line SMALL RIBBMELT.COM; batch+=("LOADFIX -f")
  run_dosbox
  for name in SECOND FIRST; do
    expect_exit "$name" 1
    printf 'ERROR\a\r\n' | cmp - "$(dos_file "$name.OUT")" || fail "$name: output is not ERROR, bell, CR, LF"
    expect_exit "${name}M" 3
  done
  [ ! -e "$(dos_file TST.LOG)" ] || fail "TST.LOG was created"
  expect_exit SMALL other
  grep -q "Program too big to fit in memory" "$(dos_file SMALL.OUT)" || fail "SMALL: no message"
  ;;

old-machines)
  # Each patched copy gives one probe the answer of an older machine.
  #   NAME  OFFSET VALUE  MESSAGE
  machines=("M8086 10 0xF000 80386 or later required"
            "M80286 12 0x0FFF 80386 or later required"
            "NOFPU 14 0x00FF Numeric co-processor required"
            "M80287 16 0x4000 Numeric co-processor required")
  printf '10:esc,20:esc' > "$drive/KEYS.TXT"
  for entry in "${machines[@]}"; do
    read -r name offset value message <<< "$entry"
    cp "$DOS_TEST_COM" "$drive/$name.COM"
    patch_word "$drive/$name.COM" "$offset" "$value"
    run_line "$name" "$name.COM"
  done
  # Unpatched, the same build passes both probes (DOSBox has a 386 and 387).
  cp "$DOS_TEST_COM" "$drive/RIBBTEST.COM"
  run_line RUN RIBBTEST.COM
  run_dosbox
  for entry in "${machines[@]}"; do
    read -r name offset value message <<< "$entry"
    expect_exit "$name" 255
    printf '%s\r\n' "$message" | cmp - "$(dos_file "$name.OUT")" ||
      { cat -A "$(dos_file "$name.OUT")"; fail "$name: output is not the one line \"$message\""; }
    echo "$name: \"$message\", exit code 255"
  done
  expect_exit RUN 0
  [ ! -s "$(dos_file RUN.OUT)" ] || fail "the unpatched build printed something"
  ;;

*)
  echo "usage: dos_test.sh frames SCRIPT [FIRST-LAST] [critical] | esc-esc | memory | old-machines | start-8086" >&2
  exit 2
  ;;
esac
echo "passed"
