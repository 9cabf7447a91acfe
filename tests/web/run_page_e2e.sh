#!/usr/bin/env bash
# CTest driver of the page's test for every user (page_e2e.py): builds the
# site with emscripten into BUILD/web and runs the test in headless Chromium
# through chromedriver, with axe-core from the project's .deps/npm (put there
# by scripts/deps --test). Nothing is fetched. Exits 77 (skipped) when one of
# them is missing.
#   run_page_e2e.sh ROOT BUILD [--only NAME]
set -euo pipefail
root=$1 build=$2
shift 2
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3 || echo python3)
axe=$root/.deps/npm/node_modules/axe-core/axe.min.js
missing=()
command -v emcmake > /dev/null || missing+=(emscripten)
command -v chromium > /dev/null || missing+=(chromium)
command -v chromedriver > /dev/null || missing+=(chromium-driver)
for module in selenium:python3-selenium numpy:python3-numpy PIL:python3-pil; do
  "$python" -c "import ${module%%:*}" 2> /dev/null || missing+=("${module#*:}")
done
[ -f "$axe" ] || missing+=("axe-core (npm, into .deps/npm)")
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIPPED: the page test needs ${missing[*]}; scripts/deps installs them"
  exit 77
fi

"$root/scripts/web-build" "$build/web"

exec "$python" "$root/tests/web/page_e2e.py" --site "$build/web/site" --scratch "$build/web/page-test-scratch" \
  --axe "$axe" --chromium "$(command -v chromium)" --chromedriver "$(command -v chromedriver)" "$@"
