#!/usr/bin/env bash
# The real program under its own Xvfb, session bus and XDG folders: it shows
# an undecorated strip along the bottom of a 1920x1080 screen, its page calls
# the core and gets replies, and the ready signal resets the crash counter.
# Usage: startup_e2e.sh <path to tandrell> [folder to keep the screenshot in]
set -euo pipefail

bin=$(realpath "$1")
keep=${2:-${TANDRELL_E2E_SHOTS:-}}
. "$(dirname "$0")/lib.sh"
e2e_begin startup
counter="$XDG_CONFIG_HOME/com.tandrell.app/crash_counter.json"

# Two earlier starts of this version never reached a working interface.
mkdir -p "$(dirname "$counter")"
printf '{\n  "consecutive_crashes": 2,\n  "last_version": "0.3.1"\n}' >"$counter"
# A user who has seen the tutorial: the strip, not the taller tutorial view.
db="$XDG_DATA_HOME/.tandrell/tandrell.db"
e2e_tutorial_seen

e2e_start_program

ready_line='[JS:info] [App] Tandrell 0.3.1 ready'
wait_for 60 grep -qF "$ready_line" "$log" 2>/dev/null || fail "the page did not report ready"

# Standard error is no terminal here, so the lines went to the log file.
grep -q '^=== Tandrell started .* (logging to .*tandrell.log) ===$' "$log" || fail "no header line"
grep -qF '[CrashCounter] Startup #3 (pessimistic increment)' "$log" || fail "start not counted"
grep -qF '[CrashCounter] App ready — counter reset to 0' "$log" || fail "no ready line"
grep -q '"consecutive_crashes": 0' "$counter" || fail "crash counter not reset: $(cat "$counter")"
test -f "$HOME/.tandrell/tandrell.db" -o -f "$XDG_DATA_HOME/.tandrell/tandrell.db" || fail "no database"

find_window() { xdotool search --onlyvisible --name '^Tandrell$' 2>/dev/null | head -n1; }
window_found() { [ -n "$(find_window)" ]; }
wait_for 20 window_found || fail "no visible window named Tandrell"
wid=$(find_window)
geometry=$(xwininfo -id "$wid")
x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$geometry")
y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$geometry")
w=$(awk '/Width:/ {print $2}' <<<"$geometry")
h=$(awk '/Height:/ {print $2}' <<<"$geometry")
[ "$x,$y,$w,$h" = "0,724,1920,356" ] || fail "window at $x,$y size ${w}x$h, expected 0,724 1920x356"
depth=$(awk '/Depth:/ {print $2}' <<<"$geometry")
[ "$depth" = 32 ] || fail "window depth $depth, expected 32 (transparent)"
# No decorations (Motif hints: flags 2, decorations 0); no taskbar entry; on top.
props=$(xprop -id "$wid")
grep -q '_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0' <<<"$props" || fail "window is decorated"
grep -q '_NET_WM_STATE_SKIP_TASKBAR' <<<"$props" || fail "window has a taskbar entry"
grep -q '_NET_WM_STATE_ABOVE' <<<"$props" || fail "window is not always on top"

# The page painted the strip (any theme: not the black of an unpainted
# transparent window) and nothing covers the screen above it.
# Drawing may trail the ready line, so look again until a deadline.
shot="$root/screen.png"
pixel() { convert "$shot" -crop "1x1+$1+$2" -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:; }
painted_at() { IFS=, read -r r g b <<<"$(pixel "$1" "$2")"; [ $((r + g + b)) -ge 30 ]; }
black() { [ "$(pixel "$1" "$2")" = "0,0,0" ]; }
painted() { import -window root "$shot" && painted_at 960 1000 && painted_at 100 760 && black 960 300 && black 960 720; }
wait_for 30 painted || fail "strip not painted: bottom $(pixel 960 1000), above $(pixel 960 300)"
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  cp "$shot" "$keep/startup.png"
fi
echo "ok: strip 1920x356 at 0,724; page ready; crash counter reset"
