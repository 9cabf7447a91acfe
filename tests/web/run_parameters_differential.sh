#!/usr/bin/env bash
# CTest driver of the page-against-tools parameter test: builds the module
# with emscripten into BUILD/web and runs parameters_differential.js with
# Debian's node. Exits 77 (skipped) when either is missing.
#   run_parameters_differential.sh ROOT BUILD CAPTURE WINDOW
set -euo pipefail
root=$1 build=$2 capture=$3 window=$4
missing=()
command -v emcmake > /dev/null || missing+=(emscripten)
command -v node > /dev/null || missing+=(nodejs)
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIPPED: the parameter test needs ${missing[*]}; scripts/deps installs them"
  exit 77
fi
"$root/scripts/web-build" "$build/web"
scratch=$build/web/parameters-scratch
rm -rf "$scratch"
exec node "$root/tests/web/parameters_differential.js" "$root/tests/web/parameter_cases.txt" \
  "$build/web/site/ribbonmelt-wasm.js" "$capture" "$window" "$scratch"
