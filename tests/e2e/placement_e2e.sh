#!/usr/bin/env bash
# The strip on the monitor under the pointer, with two monitors side by side:
# a wide Xvfb split by xrandr --setmonitor into a 1920x1080 monitor and a
# smaller 1280x720 one on its right (the server still lists the whole screen
# as a monitor too). Shown with the pointer on either, the strip lies along
# the bottom of that monitor and as wide as it. Under a window manager when
# TANDRELL_E2E_WM names one.
# Usage: placement_e2e.sh <path to tandrell>
set -euo pipefail

bin=$(realpath "$1")
. "$(dirname "$0")/lib.sh"
e2e_begin placement -screen 0 3200x1080x24
db="$XDG_DATA_HOME/.tandrell/tandrell.db"
xrandr --setmonitor left 1920/508x1080/286+0+0 none
xrandr --setmonitor right 1280/339x720/190+1920+0 none
[ "$(xrandr --listmonitors | head -n1)" = "Monitors: 3" ] || fail "xrandr made no monitors: $(xrandr --listmonitors)"
e2e_window_manager
e2e_tutorial_seen

geometry() {
  local g
  g=$(xwininfo -id "$(xdotool search --onlyvisible --name '^Tandrell$' | head -n1)" 2>/dev/null) || return 1
  awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2}
       END {print x "," y " " w "x" h}' <<<"$g"
}
placed() { [ "$(geometry)" = "$1" ]; }

# Heights: 0.33 of the monitor's, truncated (1080 → 356, 720 → 237).
on_left="0,724 1920x356"
on_right="1920,483 1280x237"

# At start, with the pointer on the right-hand monitor.
xdotool mousemove 2500 300
e2e_start_program
wait_for 60 grep -qF '[App] Tandrell' "$log" 2>/dev/null || fail "the page did not report ready"
wait_for 20 visible || fail "no visible window named Tandrell"
wait_for 10 placed "$on_right" || fail "at start on the right monitor: $(geometry), expected $on_right"

# The shortcut brings the strip to whichever monitor the pointer is on now.
for step in "100 900|$on_left" "3100 700|$on_right" "1900 10|$on_left"; do
  point=${step%%|*}
  want=${step#*|}
  xdotool key --clearmodifiers ctrl+b
  wait_for 10 hidden || fail "the shortcut did not hide the strip"
  xdotool mousemove $point
  xdotool key --clearmodifiers ctrl+b
  wait_for 10 visible || fail "the shortcut did not show the strip"
  wait_for 10 placed "$want" || fail "pointer at $point: strip at $(geometry), expected $want"
done
echo "ok: the strip lies along the bottom of the monitor under the pointer${TANDRELL_E2E_WM:+ under $TANDRELL_E2E_WM}"
