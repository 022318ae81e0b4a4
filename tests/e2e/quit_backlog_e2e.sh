#!/usr/bin/env bash
# Quitting while copies are still being stored: every copy the program has
# read from the clipboard is in the history once it has ended, including
# those still waiting when Quit was chosen.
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
# Four more are kept for when the first eight were stored too quickly, each
# larger than the last: how long a read takes against a store depends on
# the machine's load, and a larger picture takes longer to store while its
# read hardly changes.
count=8
spare=4
makers=()
for i in $(seq $((count + spare))); do
  side=$((2000 + (i > count ? (i - count) * 500 : 0)))
  convert -size "${side}x${side}" -depth 8 gradient:navy-orange -fill white \
    -draw "rectangle 0,0 $((i * 40)),$((i * 40))" "$root/picture$i.png" &
  makers+=($!)
done
for pid in "${makers[@]}"; do wait "$pid" || fail "pictures not made"; done

e2e_start_program
wait_for 60 grep -qF '[JS:info] [App] Tandrell 0.3.1 ready' "$log" || fail "the page did not report ready"
app_pid=$(pgrep -P "$session_pid" -x tandrell | head -n1)
[ -n "$app_pid" ] || fail "no program process"

# The tray menu is open, its "Quit" (the fourth entry) picked, before the
# copies: Return then quits at once.
icon=$(xdotool search --classname main-tray | head -n1)
[ -n "$icon" ] || fail "the tray icon is not embedded"
eval "$(xdotool getwindowgeometry --shell "$icon")"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
wait_for 10 menu_open || fail "no menu on a right click"
xdotool key Down Down Down Down

# Each copy is offered until the program has read it (its list of formats,
# then the picture), in the foreground (-quiet): then the next one takes the
# clipboard. Reading is far quicker than storing, so the copies pile up.
stored() { e2e_sqlite "$db" "SELECT COUNT(*) FROM clipboard_items WHERE content_type = 'image'"; }
copy() {
  timeout "$(scaled 30)" xclip -quiet -selection clipboard -t image/png -loops 1 \
    -i "$root/picture$1.png" >/dev/null 2>&1 || fail "copy $1 was not read"
}
for i in $(seq "$count"); do copy "$i"; done
# Quit with two pictures left: one being stored, one waiting for it. The
# quit stores what waits within a fixed time, whatever the load; as many as
# eight pictures did not fit in it on a loaded machine, two do.
at_most_two_left() { [ "$(stored)" -ge $((count - 2)) ]; }
wait_for 60 at_most_two_left || fail "$(stored) of $count pictures stored before Quit"
# Between that check and this one the store may have caught up: a spare
# copy then builds the two up again. (A quiet machine stores a picture in
# about the time four are read; under load a read and this count can take
# as long as a store.)
while left=$((count - $(stored))); [ "$left" -lt 2 ]; do
  [ "$spare" -gt 0 ] || fail "every spare picture was stored before Quit: none waited to be stored"
  count=$((count + 1))
  spare=$((spare - 1))
  copy "$count"
done
xdotool key Return
wait_for 10 grep -qF 'Quit requested' "$log" || fail "Quit was not chosen"
wait_for 30 sh -c "! kill -0 $app_pid 2>/dev/null" || fail "the program did not end after Quit"
wait "$session_pid" || fail "the program ended with an error"
session_pid=""

stored=$(stored)
[ "$stored" -eq "$count" ] || fail "$stored of $count copied pictures stored"
for path in $(e2e_sqlite "$db" "SELECT image_path FROM clipboard_items WHERE content_type = 'image'"); do
  [ -s "$path" ] || fail "the row's picture $path is missing"
done
# The quit itself stored what still waited, not the time the process took
# to end.
waited=$(sed -n 's/^Clipboard monitor: stored the \([0-9]*\) clipboard changes still waiting at quit$/\1/p' "$log")
[ -n "$waited" ] || fail "$left of $count pictures were not stored yet at Quit, and the quit stored none of them itself"
echo "ok: $count pictures stored ($waited of them while quitting)"
