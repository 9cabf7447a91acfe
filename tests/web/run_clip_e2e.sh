#!/usr/bin/env bash
# CTest driver of the page's clip and picture test (clip_e2e.py): builds the
# site with emscripten into BUILD/web, as run_e2e.sh does, and runs the test
# in headless Chromium against the capture tool. Exits 77 (skipped) when a
# tool is missing.
#   run_clip_e2e.sh ROOT BUILD CAPTURE [--only NAME]
set -euo pipefail
root=$1 build=$2 capture=$3
shift 3
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3 || echo python3)
missing=()
command -v emcmake > /dev/null || missing+=(emscripten)
command -v chromium > /dev/null || missing+=(chromium)
command -v chromedriver > /dev/null || missing+=(chromium-driver)
for module in selenium:python3-selenium numpy:python3-numpy PIL:python3-pil; do
  "$python" -c "import ${module%%:*}" 2> /dev/null || missing+=("${module#*:}")
done
# The clip module's WebP and PNG come from Debian's sources (scripts/web-sources).
for lib in zlib libpng libwebp; do
  [ -f "$root/.deps/web-sources/$lib/.debian-source" ] || missing+=("the $lib source package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIPPED: the clip test needs ${missing[*]}; scripts/deps installs them"
  exit 77
fi

"$root/scripts/web-build" "$build/web"

exec "$python" "$root/tests/web/clip_e2e.py" --site "$build/web/site" --capture "$capture" \
  --scratch "$build/web/clip-scratch" --chromium "$(command -v chromium)" \
  --chromedriver "$(command -v chromedriver)" "$@"
