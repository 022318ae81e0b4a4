#!/usr/bin/env bash
# The start shows no empty frame: from the moment the program starts, every
# screenshot of the strip's place shows either the screen behind it (the
# white root of this Xvfb) or the drawn dark strip, never a black or
# evenly filled window nor a light one.
# Usage: first_frame_e2e.sh <path to tandrell> [folder to keep the screenshots in]
set -euo pipefail

bin=$(realpath "$1")
keep=${2:-${TANDRELL_E2E_SHOTS:-}}
. "$(dirname "$0")/lib.sh"
e2e_begin first-frame -wr
db="$XDG_DATA_HOME/.tandrell/tandrell.db"
e2e_tutorial_seen

# Grey-level mean and spread of the strip's rectangle (0..1).
measure() { convert "$1" -colorspace gray -format '%[fx:mean] %[fx:standard_deviation]' info:; }
# root: nothing of the window on screen yet; strip: dark, with the tab row,
# search field and glows drawn on it; anything else is a frame the user
# should not see.
classify() {
  read -r mean spread <<<"$(measure "$1")"
  awk -v m="$mean" -v s="$spread" 'BEGIN {
    if (m == 1 && s == 0) print "root"
    else if (m > 0.02 && m < 0.25 && s > 0.01) print "strip"
    else print "other"
  }'
}

e2e_start_program
ready_line='[JS:info] [App] Tandrell 0.3.1 ready'
shots=0
first=""
# Back to back, without the pause of wait_for, to catch a frame however short.
deadline=$((SECONDS + $(scaled 60)))
while [ "$SECONDS" -lt "$deadline" ]; do
  shots=$((shots + 1))
  shot="$root/shot-$shots.png"
  import -window root -crop 1920x356+0+724 +repage "$shot"
  kind=$(classify "$shot")
  if [ "$kind" != root ]; then
    first="$shot"
    break
  fi
done
[ -n "$first" ] || fail "the strip never appeared"
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  cp "$first" "$keep/first-frame.png"
fi
[ "$kind" = strip ] || fail "the first frame on screen is not the drawn strip: $(measure "$first") (screenshot $shots)"
wait_for 60 grep -qF "$ready_line" "$log" 2>/dev/null || fail "the page did not report ready"
echo "ok: first frame on screen is the drawn dark strip (screenshot $shots)"
