#!/usr/bin/env bash
# Quitting while copies are still being stored: every copy the program has
# read from the clipboard is in the history once it has ended.
# Usage: quit_backlog_e2e.sh <path to tandrell>
set -euo pipefail

bin=$(realpath "$1")
. "$(dirname "$0")/lib.sh"
e2e_begin quit-backlog

trayer --edge top --align right --widthtype pixel --width 120 --height 32 \
  --transparent false >/dev/null 2>&1 &
e2e_pids+=($!)
wait_for 20 sh -c 'xdotool search --classname trayer >/dev/null 2>&1' || fail "no tray host"

db="$XDG_DATA_HOME/.tandrell/tandrell.db"
e2e_tutorial_seen

# Pictures that are quick to read (they compress well) and slow to store
# (many pixels to decode, shrink and encode), each a little different.
count=4
makers=()
for i in $(seq "$count"); do
  convert -size 1400x1400 -depth 8 gradient:navy-orange -fill white \
    -draw "rectangle 0,0 $((i * 40)),$((i * 40))" "$root/picture$i.png" &
  makers+=($!)
done
for pid in "${makers[@]}"; do wait "$pid" || fail "pictures not made"; done

e2e_start_program
wait_for 60 grep -qF '[JS:info] [App] Tandrell 0.3.1 ready' "$log" || fail "the page did not report ready"
app_pid=$(pgrep -P "$session_pid" -x tandrell | head -n1)
[ -n "$app_pid" ] || fail "no program process"

# Each copy is offered until the program has read it (its list of formats,
# then the picture): then the next one takes the clipboard.
for i in $(seq "$count"); do
  xclip -selection clipboard -t image/png -loops 2 -i "$root/picture$i.png" &
  owner=$!
  wait_for 30 sh -c "! kill -0 $owner 2>/dev/null" || fail "copy $i was not read"
  wait "$owner" || true
done
stored_before_quit=$(sqlite3 "$db" "SELECT COUNT(*) FROM clipboard_items WHERE content_type = 'image'")

# "Quit" in the tray menu (its fourth entry) while pictures wait to be stored.
icon=$(xdotool search --classname main-tray | head -n1)
[ -n "$icon" ] || fail "the tray icon is not embedded"
eval "$(xdotool getwindowgeometry --shell "$icon")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
menu_open() {
  local w
  for w in $(xwininfo -root -children 2>/dev/null | grep -o '^ *0x[0-9a-f]*'); do
    xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q '_NET_WM_WINDOW_TYPE_POPUP_MENU' && return 0
  done
  return 1
}
wait_for 10 menu_open || fail "no menu on a right click"
xdotool key Down Down Down Down Return
wait_for 10 grep -qF 'Quit requested' "$log" || fail "Quit was not chosen"
wait_for 30 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end after Quit"
wait "$session_pid" || fail "the program ended with an error"
session_pid=""

stored=$(sqlite3 "$db" "SELECT COUNT(*) FROM clipboard_items WHERE content_type = 'image'")
[ "$stored" -eq "$count" ] ||
  fail "$stored of $count copied pictures stored ($stored_before_quit before Quit)"
for path in $(sqlite3 "$db" "SELECT image_path FROM clipboard_items WHERE content_type = 'image'"); do
  [ -s "$path" ] || fail "the row's picture $path is missing"
done
echo "ok: $count pictures stored ($((count - stored_before_quit)) of them while quitting)"
