#!/usr/bin/env bash
# Builds each fuzz target with clang++'s libFuzzer (and AddressSanitizer and
# UBSan) into OUT and fuzzes it from its checked-in corpus for RUNS inputs
# (seed 1), new inputs going to OUT, never into the corpus. Exits 77
# (skipped) without clang++ and its libFuzzer; scripts/deps installs them.
#   run_libfuzzer.sh ROOT OUT RUNS
# Longer by hand, e.g. for an hour on one target:
#   OUT/key_script -max_total_time=3600 OUT/key_script-new ROOT/tests/fuzz/corpus/key_script
set -euo pipefail
root=$1 out=$2 runs=$3
cxx=$(command -v clang++ || true)
mkdir -p "$out"
probe=$out/probe.cpp
printf '#include <cstddef>\n#include <cstdint>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' > "$probe"
if [ -z "$cxx" ] || ! "$cxx" -fsanitize=fuzzer "$probe" -o "$out/probe" 2> /dev/null; then
  echo "SKIPPED: the fuzz targets need clang++ with libFuzzer (clang, libclang-rt-14-dev); scripts/deps installs them"
  exit 77
fi
shared=("$root/hosts/common/key_script.cpp" "$root/hosts/common/parameters.cpp"
        "$root/hosts/common/session_link.cpp")
frames=("$root/tools/capture/png_frames.cpp" "$root/hosts/common/atomic_file.cpp"
        "$root/hosts/common/png_writer.cpp")
status=0
for target in whole_number key_script rate page_query compact_keys frame_pattern; do
  extra=() libs=()
  [ "$target" = frame_pattern ] && extra=("${frames[@]}") libs=(-lpng)
  "$cxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "$root/tests/fuzz/${target}_fuzz.cpp" "${shared[@]}" "${extra[@]}" "${libs[@]}" \
    -o "$out/$target"
  rm -rf "$out/$target-new"
  mkdir -p "$out/$target-new"
  if "$out/$target" -runs="$runs" -seed=1 -max_total_time=300 -artifact_prefix="$out/$target-" \
       "$out/$target-new" "$root/tests/fuzz/corpus/$target" > "$out/$target.log" 2>&1; then
    echo "$target: $(grep -E '^Done' "$out/$target.log")"
  else
    echo "$target: FAILED, see $out/$target.log and the input kept beside it:"
    tail -n 20 "$out/$target.log"
    status=1
  fi
done
exit "$status"
