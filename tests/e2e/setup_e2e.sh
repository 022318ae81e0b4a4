#!/usr/bin/env bash
# The real program under its own Xvfb, tray host (trayer), session bus and
# XDG folders, under a window manager when TANDRELL_E2E_WM names one: Ctrl+B
# and left clicks on the tray icon toggle the window, the tray menu answers
# the right click, a second start hands over and exits 0, and "Quit" ends the
# program with code 0.
# Usage: setup_e2e.sh <path to tandrell>
set -euo pipefail

bin=$(realpath "$1")
. "$(dirname "$0")/lib.sh"
e2e_begin setup
e2e_window_manager

trayer --edge top --align right --widthtype pixel --width 120 --height 32 \
  --transparent false >/dev/null 2>&1 &
e2e_pids+=($!)
wait_for 20 sh -c 'xdotool search --classname trayer >/dev/null 2>&1' || fail "no tray host"

e2e_start_program

in_log() { grep -qF -- "$1" "$log" 2>/dev/null; }
count_in_log() { grep -cF -- "$1" "$log" 2>/dev/null || true; }
wait_for 60 in_log '[JS:info] [App] Tandrell 0.3.1 ready' || fail "the page did not report ready"
in_log "Global shortcut 'CmdOrCtrl+B' registered" || fail "no shortcut registered"
in_log 'System tray created' || fail "no tray icon"
app_pid=$(pgrep -P "$session_pid" -x tandrell | head -n1)
[ -n "$app_pid" ] || fail "no program process"

find_window() { xdotool search --onlyvisible --name '^Tandrell$' 2>/dev/null | head -n1; }
wait_for 20 test -n "$(find_window)" || fail "the window is not shown after start"
wid=$(find_window)
viewable() { xwininfo -id "$wid" | grep -q 'Map State: IsViewable'; }
hidden() { ! viewable; }

# Ctrl+B from the root window (no application has the focus).
xdotool key ctrl+b
wait_for 10 hidden || fail "Ctrl+B did not hide the window"
wait_for 10 in_log 'Window hidden' || fail "no 'Window hidden' line"
xdotool key ctrl+b
wait_for 10 viewable || fail "Ctrl+B did not show the window"
# The lock keys do not change the combination.
xdotool key Caps_Lock
xdotool key ctrl+b
wait_for 10 hidden || fail "Ctrl+B with CapsLock on did not hide the window"
xdotool key Caps_Lock
xdotool key ctrl+b
wait_for 10 viewable || fail "Ctrl+B did not show the window again"

# The tray icon, clicked where the tray host placed it.
icon=$(xdotool search --classname main-tray | head -n1)
[ -n "$icon" ] || fail "the tray icon is not embedded"
eval "$(xdotool getwindowgeometry --shell "$icon")"
cx=$((X + WIDTH / 2))
cy=$((Y + HEIGHT / 2))
# A left click toggles the window and nothing else: ten clicks, ten toggles,
# and no menu that would swallow the next click.
for n in $(seq 1 10); do
  if viewable; then
    want=hidden line='Window hidden'
  else
    want=viewable line='Window shown and focused'
  fi
  before=$(count_in_log "$line")
  xdotool mousemove "$cx" "$cy" click 1
  wait_for 10 "$want" || fail "left click $n on the tray icon did not toggle the window"
  wait_for 10 more_lines_with "$line" "$before" || fail "left click $n: no '$line' line"
  menu_closed || fail "left click $n on the tray icon opened the menu"
done
viewable || fail "ten left clicks did not leave the window as it was"

# Right click: the menu; its third entry is "Check for Updates". The menu
# takes the keyboard, which is a focus loss that hides a shown strip once it
# has held the focus for a moment; hide it first, so that the window's state
# after the entry is the entry's doing alone.
xdotool key ctrl+b
wait_for 10 hidden || fail "Ctrl+B did not hide the window before the menu"
xdotool mousemove "$cx" "$cy" click 3
wait_for 10 menu_open || fail "no menu on a right click"
xdotool key Down Down Down Return
wait_for 10 in_log 'Check for Updates clicked' || fail "the tray menu did not answer"
hidden || fail "Check for Updates changed the window"

# A second start hands its link over and ends with 0, the first keeps running.
start=$SECONDS
code=0
timeout "$(scaled 30)" "$bin" 'tandrell://auth-callback?code=e2e' >"$root/second.txt" 2>&1 || code=$?
[ "$code" -eq 0 ] || fail "the second start ended with $code: $(cat "$root/second.txt")"
limit=$(scaled 10)
[ $((SECONDS - start)) -lt "$limit" ] || fail "the second start took $((SECONDS - start)) s (at most $limit here)"
kill -0 "$app_pid" 2>/dev/null || fail "the first instance ended"
[ "$(pgrep -P "$session_pid" -x tandrell | wc -l)" -eq 1 ] || fail "two instances run"
stat -c '%a' "$XDG_DATA_HOME/.tandrell/tandrell.sock" | grep -qx 600 || fail "socket not 0600"

# "Quit" (the fourth entry) ends the program with code 0.
xdotool mousemove "$cx" "$cy" click 3
wait_for 10 menu_open || fail "no menu on a right click"
xdotool key Down Down Down Down Return
wait_for 10 in_log 'Quit requested' || fail "Quit was not chosen"
wait_for 20 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end after Quit"
wait "$session_pid" || fail "the program ended with an error"
session_pid=""
echo "ok: Ctrl+B and the tray toggle the window; tray menu; second start handed over; Quit"
