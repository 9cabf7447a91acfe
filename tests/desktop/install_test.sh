#!/usr/bin/env bash
# cmake --install puts the programs, their man pages, the icon and the
# desktop entry in the standard places under the prefix, and the man pages
# and the entry are well formed.
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/usr" >/dev/null
fail=0
for f in bin/ribbonmelt bin/ribbonmelt-capture \
         share/man/man6/ribbonmelt.6.gz share/man/man1/ribbonmelt-capture.1.gz \
         share/applications/ribbonmelt.desktop share/metainfo/org.ribbonmelt.ribbonmelt.metainfo.xml \
         share/xscreensaver/config/ribbonmelt.xml share/doc/ribbonmelt/copyright; do
  [ -e "$stage/usr/$f" ] || { echo "missing: $f"; fail=1; }
done
for size in 16 24 32 48 64 128 256; do
  icon=$stage/usr/share/icons/hicolor/${size}x${size}/apps/ribbonmelt.png
  # A PNG of that size: the width and height in its header.
  if [ ! -e "$icon" ]; then echo "missing: icon $size"; fail=1; continue; fi
  dims=$(od -An -tx1 -j16 -N8 "$icon" | tr -d ' \n')
  [ "$dims" = "$(printf '%08x%08x' "$size" "$size")" ] ||
    { echo "icon $size is not ${size}x$size: $dims"; fail=1; }
  # With an alpha channel (colour type 6), for the margin and corners.
  [ "$(od -An -tx1 -j25 -N1 "$icon" | tr -d ' \n')" = 06 ] ||
    { echo "icon $size has no transparency"; fail=1; }
done
[ -e "$stage/usr/share/icons/hicolor/scalable/apps/ribbonmelt.svg" ] ||
  { echo "missing: the scalable icon"; fail=1; }
entry=$stage/usr/share/applications/ribbonmelt.desktop
grep -qx 'Exec=ribbonmelt --folders standard' "$entry" || { echo "desktop entry does not start ribbonmelt"; fail=1; }
grep -qx 'Icon=ribbonmelt' "$entry" || { echo "desktop entry names no icon"; fail=1; }
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail=1
fi
if command -v groff >/dev/null; then
  for page in share/man/man6/ribbonmelt.6.gz share/man/man1/ribbonmelt-capture.1.gz; do
    warnings=$(zcat "$stage/usr/$page" | groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || { echo "$page: $warnings"; fail=1; }
  done
fi
# Every option the programs take is in their man page.
for program in ribbonmelt; do
  for option in $("$stage/usr/bin/$program" --help | grep -o -- '--[a-z-]*' | sort -u); do
    zcat "$stage/usr/share/man/man6/$program.6.gz" | grep -q -- "$(echo "$option" | sed 's/-/\\\\-/g')" ||
      { echo "$program.6 does not mention $option"; fail=1; }
  done
done
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$stage/usr/share/metainfo/org.ribbonmelt.ribbonmelt.metainfo.xml" \
    >/dev/null || { echo "the AppStream metadata does not validate"; fail=1; }
fi
exit $fail
