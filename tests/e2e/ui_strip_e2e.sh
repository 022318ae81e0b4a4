#!/usr/bin/env bash
# The real program under its own Xvfb, session bus and XDG folders. Two texts
# copied with xclip become cards, newest first; the global shortcut hides and
# shows the window, also when the show follows the hide at once; Escape,
# Right, Right and Enter paste the second card, which puts the older copy
# back on the clipboard, hides the window and adds no row to the history.
# Usage: ui_strip_e2e.sh <path to tandrell> [folder to keep screenshots in]
set -euo pipefail

bin=$(realpath "$1")
keep=${2:-${TANDRELL_E2E_SHOTS:-}}
. "$(dirname "$0")/lib.sh"
e2e_begin strip
db="$XDG_DATA_HOME/.tandrell/tandrell.db"

e2e_tutorial_seen

e2e_start_program

wait_for 60 grep -qF '[App] Tandrell' "$log" 2>/dev/null || fail "the page did not report ready"

wait_for 20 visible || fail "no visible window named Tandrell"

rows_with() { e2e_sqlite "$db" "SELECT count(*) FROM clipboard_items WHERE content_text = '$1'" 2>/dev/null; }
row_count() { e2e_sqlite "$db" "SELECT count(*) FROM clipboard_items" 2>/dev/null; }
stored() { [ "$(rows_with "$1")" = 1 ]; }
clipboard_is() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }

# Another application copies: xclip stays in the foreground (-quiet) so this
# script knows its process, and serves the text until the next owner.
copy_text() {
  printf '%s' "$1" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
  e2e_pids+=($!)
  wait_for 20 stored "$1" || fail "the copy \"$1\" was not captured"
}

older="tandrell strip older $$"
newer="tandrell strip newer $$"
copy_text "$older"
copy_text "$newer"
rows=$(row_count)

shot() {
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    import -window root "$keep/$1.png"
  fi
}

# The shortcut toggles the window: hide it, then bring it back. Without a
# window manager the focus follows the pointer, and the strip hides when it
# loses the focus: keep the pointer where the strip appears, so a slow
# machine cannot see it shown and at once hidden again.
xdotool mousemove 960 1000
xdotool key --clearmodifiers ctrl+b
wait_for 10 hidden || fail "the shortcut did not hide the window"
xdotool key --clearmodifiers ctrl+b
wait_for 10 visible || fail "the shortcut did not show the window"
# Keys go to the window with the input focus: type only once the strip has it.
strip=$(xdotool search --onlyvisible --name '^Tandrell$' | head -n1)
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$strip" ]; }
wait_for 10 focused || fail "the shown window did not get the focus (focus: $(xdotool getwindowfocus 2>/dev/null))"
# A hide and a show back to back: the page may hear of the hide's loss of
# the focus only once the window is back, and the shown window, which gets
# the keys through the pointer at first, then takes the focus itself; neither
# is a loss that may hide it.
for _ in 1 2 3; do
  xdotool key --delay 0 ctrl+b ctrl+b
  wait_for 10 visible || fail "a show right after a hide left the window hidden"
  holds_for 2 visible || fail "a focus change around the show hid the window again"
done
wait_for 10 focused || fail "the window shown again did not get the focus"
xdotool mousemove 960 1000
shot strip-shown

# From no selection: Right selects the first card (the newer copy), Right
# again the older one, Enter pastes it.
xdotool key Escape Right Right
shot strip-selected
xdotool key Return
wait_for 10 clipboard_is "$older" ||
  fail "Enter did not put the second card back: clipboard holds \"$(xclip -o -selection clipboard 2>/dev/null)\""
wait_for 10 hidden || fail "the window stayed open after the paste"
# The program's own write is no new capture: once a later copy is stored,
# the watcher has handled the copy back before it, and only one row is new.
copy_text "tandrell strip later $$"
[ "$(row_count)" = $((rows + 1)) ] || fail "copying back added a row ($(row_count) rows, expected $((rows + 1)))"
echo "ok: xclip copies shown newest first; shortcut, arrows and Enter put the older copy back"
