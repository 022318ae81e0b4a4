#!/usr/bin/env bash
# The real program under its own Xvfb, tray host, session bus and XDG folders.
# The tray icon's tooltip stays off its open menu. The tray's "Settings..."
# shows the window in large mode with the settings view; a shortcut recorded
# in the view toggles the window and the old one no longer does (Super+V
# included, which leaves Ctrl+V alone); "Launch at Login" writes and removes
# the XDG autostart entry; a new card size leaves the settings view at its
# height and sizes the strip once the view is closed.
# Usage: settings_e2e.sh <path to tandrell> [folder to keep screenshots in]
set -euo pipefail

bin=$(realpath "$1")
keep=${2:-${TANDRELL_E2E_SHOTS:-}}
. "$(dirname "$0")/lib.sh"
e2e_begin settings
db="$XDG_DATA_HOME/.tandrell/tandrell.db"
entry="$XDG_CONFIG_HOME/autostart/tandrell.desktop"

e2e_tutorial_seen

trayer --edge top --align right --widthtype pixel --width 120 --height 32 \
  --transparent false >/dev/null 2>&1 &
e2e_pids+=($!)
wait_for 20 sh -c 'xdotool search --classname trayer >/dev/null 2>&1' || fail "no tray host"

e2e_start_program

in_log() { grep -qF -- "$1" "$log" 2>/dev/null; }
count_in_log() { grep -cF -- "$1" "$log" 2>/dev/null || true; }
wait_for 60 in_log '[App] Tandrell' || fail "the page did not report ready"

find_window() { xdotool search --onlyvisible --name '^Tandrell$' 2>/dev/null | head -n1; }
wait_for 20 test -n "$(find_window)" || fail "the window is not shown after start"
wid=$(find_window)
viewable() { xwininfo -id "$wid" | grep -q 'Map State: IsViewable'; }
hidden() { ! viewable; }
height_is() { [ "$(xwininfo -id "$wid" | awk '/Height:/ {print $2}')" = "$1" ]; }
shot() {
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    import -window root "$keep/$1.png"
  fi
}

icon=$(xdotool search --classname main-tray | head -n1)
[ -n "$icon" ] || fail "the tray icon is not embedded"
eval "$(xdotool getwindowgeometry --shell "$icon")"

# With the strip shown, resting on the tray icon shows its tooltip under it,
# where a right click opens the menu: the tooltip goes and stays away while
# the menu is open.
tooltip_shown() { type_shown TOOLTIP; }
no_tooltip() { ! tooltip_shown; }
xdotool mousemove $((X + WIDTH / 2 - 3)) $((Y + HEIGHT / 2 - 2))
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
wait_for 10 tooltip_shown || fail "resting on the tray icon showed no tooltip"
xdotool click 3
wait_for 10 menu_open || fail "a right click on the tray icon opened no menu"
holds_for 2 no_tooltip || { shot tray-menu-tooltip; fail "the tray icon's tooltip covered its menu"; }
shot tray-menu
xdotool key Escape
wait_for 10 menu_closed || fail "Escape did not close the tray menu"

# Hidden first, so "Settings..." has to bring the window back.
hide_strip() {
  hidden || xdotool key ctrl+b
  wait_for 3 hidden
}
wait_for 10 hide_strip || fail "Ctrl+B did not hide the window"

# The tray menu's second entry is "Settings...".
# A loaded machine may open the menu after the keys meant for it: try again.
choose_settings() {
  xdotool key Escape
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
  wait_for 5 menu_open || return 1
  xdotool key Down Down Return
  wait_for 5 in_log 'Settings clicked'
}
wait_for 40 choose_settings || fail "the tray menu did not answer"
wait_for 10 viewable || fail "Settings... did not show the window"
# The settings view is a full-window view: large mode, 0.40 of 1080 pixels.
wait_for 20 height_is 432 || fail "the settings view did not open (window height $(xwininfo -id "$wid" | awk '/Height:/ {print $2}'))"
y0=$((1080 - 432))

# The rows of the General tab sit in a 640-pixel column in the middle of the
# 1920-pixel strip; the controls end at its right edge. The view slides up
# from below, so a click that comes too early lands higher up in it, on the
# header or the section title, which do nothing: click and press again until
# the recorder has taken the combination.
stored_shortcut() { [ "$(e2e_sqlite "$db" "SELECT value FROM settings WHERE key = 'shortcut'")" = "$1" ]; }
record_shortcut() {
  xdotool mousemove 1220 $((y0 + 113)) click 1
  input_gap 0.3
  xdotool key "$1"
  wait_for 3 stored_shortcut "$2"
}
wait_for 60 record_shortcut ctrl+alt+k 'Ctrl+Alt+K' ||
  fail "the recorded shortcut was not stored: $(e2e_sqlite "$db" "SELECT value FROM settings WHERE key = 'shortcut'")"
shot settings-recorded

# The new combination toggles the window, from the root window as from any
# other application; the old one does nothing any more.
xdotool mousemove 960 10
xdotool key ctrl+alt+k
wait_for 10 hidden || fail "the new shortcut did not hide the window"
toggles=$(( $(count_in_log 'Window hidden') + $(count_in_log 'Window shown and focused') ))
xdotool key ctrl+b
xdotool key ctrl+alt+k
wait_for 10 viewable || fail "the new shortcut did not show the window"
now=$(( $(count_in_log 'Window hidden') + $(count_in_log 'Window shown and focused') ))
[ "$now" -eq $((toggles + 1)) ] || fail "Ctrl+B still toggles the window ($toggles toggles before, $now after)"

# Super+V is recorded as Super+V: the Super key toggles, Ctrl+V (paste in
# every other program) stays free.
wait_for 60 record_shortcut super+v 'Super+V' ||
  fail "Super+V was not stored: $(e2e_sqlite "$db" "SELECT value FROM settings WHERE key = 'shortcut'")"
xdotool mousemove 960 10
xdotool key super+v
wait_for 10 hidden || fail "Super+V did not hide the window"
toggles=$(( $(count_in_log 'Window hidden') + $(count_in_log 'Window shown and focused') ))
xdotool key ctrl+v
xdotool key super+v
wait_for 10 viewable || fail "Super+V did not show the window"
now=$(( $(count_in_log 'Window hidden') + $(count_in_log 'Window shown and focused') ))
[ "$now" -eq $((toggles + 1)) ] || fail "Ctrl+V toggles the window ($toggles toggles before, $now after)"

# Launch at Login: On writes the autostart entry that starts this program,
# Off removes it.
[ ! -e "$entry" ] || fail "an autostart entry exists before the switch"
xdotool mousemove 1250 $((y0 + 161)) click 1
wait_for 20 test -f "$entry" || fail "Launch at Login wrote no autostart entry"
grep -qxF "Exec=\"$bin\"" "$entry" || fail "the entry does not start $bin: $(cat "$entry")"
shot settings-autostart-on
xdotool mousemove 1250 $((y0 + 161)) click 1
wait_for 20 test ! -e "$entry" || fail "Launch at Login Off left the autostart entry"

# The Display tab. A new card size is stored while the settings view keeps
# its height, so its rows stay under the pointer: the next click, on "Large"
# of "Clip Font Size", sets the clip font and leaves the theme alone. Back on
# the strip, the window has the new card size: 0.26 of 1080 pixels.
stored() { [ "$(e2e_sqlite "$db" "SELECT value FROM settings WHERE key = '$1'")" = "$2" ]; }
height() { xwininfo -id "$wid" | awk '/Height:/ {print $2}'; }
choose_small_cards() {
  xdotool mousemove 878 $((y0 + 25)) click 1
  input_gap 0.3
  xdotool mousemove 1119 $((y0 + 163)) click 1
  wait_for 3 stored card_size small
}
wait_for 30 choose_small_cards || fail "Card Size Small was not stored"
holds_for 2 height_is 432 || { shot settings-card-size; fail "the settings view changed its height to $(height) with the card size"; }
xdotool mousemove 1249 $((y0 + 262)) click 1
wait_for 10 stored clip_font_size large || fail "Clip Font Size Large was not stored"
stored theme dark || fail "the click meant for the clip font set the theme $(e2e_sqlite "$db" "SELECT value FROM settings WHERE key = 'theme'")"
shot settings-display
xdotool mousemove 33 $((y0 + 24)) click 1
wait_for 20 height_is 280 || fail "the strip did not take the small card size (height $(height))"

echo "ok: the tray's tooltip stays off its menu; Settings... opens the view; the recorded shortcut replaced Ctrl+B; autostart entry written and removed; the card size changes the strip, not the settings view"
