#!/usr/bin/env bash
# CTest driver of the web version's end-to-end test: builds the module with
# emscripten into BUILD/web, installs the test's npm packages there, and runs
# the test in headless Chromium against the site served on 127.0.0.1.
# Exits 77 (skipped) when emscripten, Chromium, Node.js or npm is missing.
#   run_e2e.sh ROOT BUILD CAPTURE TRACE
set -euo pipefail
root=$1 build=$2 capture=$3 trace=$4
missing=()
command -v emcmake > /dev/null || missing+=(emscripten)
command -v chromium > /dev/null || missing+=(chromium)
command -v node > /dev/null || missing+=(node)
command -v npm > /dev/null || missing+=(npm)
command -v python3 > /dev/null || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIPPED: the web test needs ${missing[*]}; scripts/deps installs them"
  exit 77
fi

"$root/scripts/web-build" "$build/web"

work=$build/web/test
mkdir -p "$work"
if ! cmp -s "$root/tests/web/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules" ]; then
  cp "$root/tests/web/package.json" "$root/tests/web/package-lock.json" "$work/"
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
fi

NODE_PATH=$work/node_modules node "$root/tests/web/e2e.js" \
  --site "$build/web/site" --capture "$capture" --trace "$trace" --scratch "$work/scratch"
