#!/usr/bin/env bash
# CTest driver of the page's player test: builds the module with emscripten
# into BUILD/web and runs tests/web/timeline_e2e.py in headless Chromium
# through chromedriver against the site served on 127.0.0.1. Everything it
# uses is a Debian package; nothing is fetched. Exits 77 (skipped) when one
# of them is missing.
#   run_timeline_e2e.sh ROOT BUILD CAPTURE [--only NAME]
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
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIPPED: the player test needs ${missing[*]}; scripts/deps installs them"
  exit 77
fi

"$root/scripts/web-build" "$build/web"

exec "$python" "$root/tests/web/timeline_e2e.py" --site "$build/web/site" --capture "$capture" \
  --scratch "$build/web/timeline-scratch" --chromium "$(command -v chromium)" \
  --chromedriver "$(command -v chromedriver)" "$@"
