#!/usr/bin/env bash
# CTest driver of the page's browser tests: builds the site with emscripten
# into BUILD/web and runs tests/web/TEST.py in headless Chromium through
# chromedriver, against the site served on 127.0.0.1, with a scratch folder
# of its own made afresh (BUILD/web/TEST-scratch). Everything it uses is a
# Debian package or what scripts/deps --test put into .deps; nothing is
# fetched. Exits 77 (skipped) when one of them is missing.
#   run_browser_test.sh ROOT BUILD TEST [OPTION...]
# The options go to the test: --capture PATH, --trace PATH, --only NAME.
set -euo pipefail
root=$1 build=$2 test=$3
shift 3
# Debian's own interpreter, where its python3-selenium lives, even when
# another python3 comes first on the PATH.
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3 || echo python3)
missing=()
command -v emcmake > /dev/null || missing+=(emscripten)
command -v chromium > /dev/null || missing+=(chromium)
command -v chromedriver > /dev/null || missing+=(chromium-driver)
for module in selenium:python3-selenium numpy:python3-numpy PIL:python3-pil; do
  "$python" -c "import ${module%%:*}" 2> /dev/null || missing+=("${module#*:}")
done
# What one test needs besides: axe-core's rules for the page for every
# user, Debian's zlib, libpng and libwebp sources (scripts/web-sources) for
# the clip module's PNG and WebP.
options=()
case $test in
  page_e2e)
    axe=$root/.deps/npm/node_modules/axe-core/axe.min.js
    [ -f "$axe" ] || missing+=("axe-core (npm, into .deps/npm)")
    options+=(--axe "$axe") ;;
  clip_e2e)
    for lib in zlib libpng libwebp; do
      [ -f "$root/.deps/web-sources/$lib/.debian-source" ] || missing+=("the $lib source package")
    done ;;
esac
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIPPED: $test needs ${missing[*]}; scripts/deps --test installs them"
  exit 77
fi

"$root/scripts/web-build" "$build/web"

scratch=$build/web/$test-scratch
rm -rf "$scratch"
exec "$python" "$root/tests/web/$test.py" --site "$build/web/site" --scratch "$scratch" \
  --chromium "$(command -v chromium)" --chromedriver "$(command -v chromedriver)" "${options[@]}" "$@"
