#!/usr/bin/env bash
# Runs the native and the software-precision trace of one key script side by
# side, each in its own scratch directory, and fails unless they agree.
#   compare_traces.sh NATIVE SOFT KEYS DIR
set -euo pipefail
native=$1 soft=$2 keys=$3 dir=$4
mkdir -p "$dir/native" "$dir/soft"
(cd "$dir/native" && "$native" "$keys" > out) &
n=$!
(cd "$dir/soft" && "$soft" "$keys" > out) &
s=$!
wait $n
wait $s
echo "native: $(cat "$dir/native/out")"
echo "soft:   $(cat "$dir/soft/out")"
cmp -s "$dir/native/out" "$dir/soft/out" || { echo "the traces differ"; exit 1; }
