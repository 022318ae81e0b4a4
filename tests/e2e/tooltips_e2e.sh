#!/usr/bin/env bash
# The real program under its own Xvfb, session bus and XDG folders. A title
# under the pointer shows as a GTK tooltip window of the program. A button
# reached and clicked in one go ("Create pinboard", "Settings") changes the
# view under a still pointer: no tooltip of that button may appear over the
# new view; nor may a tooltip stay behind when the window moves. A pointer
# that rests on a button gets its tooltip, after such a click too once it
# has moved.
# Usage: tooltips_e2e.sh <path to tandrell> [folder to keep screenshots in]
set -euo pipefail

bin=$(realpath "$1")
keep=${2:-${TANDRELL_E2E_SHOTS:-}}
. "$(dirname "$0")/lib.sh"
e2e_begin tooltips
db="$XDG_DATA_HOME/.tandrell/tandrell.db"

e2e_tutorial_seen
e2e_window_manager
e2e_start_program
wait_for 60 grep -qF '[App] Tandrell' "$log" 2>/dev/null || fail "the page did not report ready"
wait_for 20 visible || fail "no visible window named Tandrell"
wid=$(xdotool search --onlyvisible --name '^Tandrell$' | head -n1)
height_is() { [ "$(xwininfo -id "$wid" | awk '/Height:/ {print $2}')" = "$1" ]; }
# The strip of the default card size: 0.33 of 1080 pixels along the bottom.
wait_for 20 height_is 356 || fail "the strip is not at its height"
y0=$((1080 - 356))

shot() {
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    import -window root "$keep/$1.png"
  fi
}

# A mapped window of the tooltip type: GTK's tooltip window.
tooltip_shown() { type_shown TOOLTIP; }
no_tooltip() { ! tooltip_shown; }

# The empty strip's middle holds no title: the pointer starts each case there.
rest_x=960 rest_y=$((y0 + 250))
at_rest() {
  xdotool mousemove "$rest_x" "$rest_y"
  wait_for 10 no_tooltip || fail "a tooltip stayed over the empty strip"
}

# Resting on the gear of the top bar shows its tooltip ("Settings").
gear_x=1883 plus_x=136 bar_y=$((y0 + 26))
at_rest
xdotool mousemove $((gear_x - 3)) $((bar_y - 2))
xdotool mousemove "$gear_x" "$bar_y"
wait_for 10 tooltip_shown || fail "resting on Settings showed no tooltip"
shot tooltip-resting

# The window moved under the resting pointer (as a window manager may move
# it): the tooltip goes with the button it named.
top_is() { [ "$(xwininfo -id "$wid" | awk '/Absolute upper-left Y:/ {print $4}')" = "$1" ]; }
xdotool windowmove "$wid" 0 $((y0 - 40))
wait_for 10 top_is $((y0 - 40)) || fail "the window did not move"
wait_for 10 no_tooltip || { shot tooltip-moved; fail "the Settings tooltip stayed where the window had been"; }
xdotool windowmove "$wid" 0 "$y0"
wait_for 10 top_is "$y0" || fail "the window did not move back"
at_rest

# Reached and clicked at once, as a hand does: the click opens the pinboard
# editor under the pointer, then the settings view. The tooltip would come
# half a second after the click and stay until the pointer moves.
xdotool mousemove "$plus_x" "$bar_y" click 1
holds_for 2 no_tooltip || { shot tooltip-create-pinboard; fail "the Create pinboard tooltip showed over the pinboard editor"; }
xdotool key Escape
at_rest

xdotool mousemove "$gear_x" "$bar_y" click 1
wait_for 20 height_is 432 || fail "Settings did not open the settings view"
holds_for 2 no_tooltip || { shot tooltip-settings; fail "the Settings tooltip showed over the settings view"; }
shot settings-no-tooltip

# Once the pointer moves, titles show again: "Back" of the settings view.
# On a busy machine the view may still be settling when the pointer gets
# there (a late resize takes a shown tooltip down until the pointer moves
# again), so each try moves onto Back anew.
back_x=33 back_y=$((1080 - 432 + 24))
rest_on_back() {
  xdotool mousemove $((back_x - 3)) $((back_y - 2))
  xdotool mousemove "$back_x" "$back_y"
  wait_for 3 tooltip_shown
}
wait_for 30 rest_on_back || fail "resting on Back after the click showed no tooltip"
shot settings-back-tooltip
echo "ok: a resting pointer gets its tooltip; a click that changes the view or a move of the window leaves none behind"
