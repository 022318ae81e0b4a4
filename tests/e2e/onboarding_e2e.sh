#!/usr/bin/env bash
# The real program under its own Xvfb, session bus and XDG folders, started
# for the first time: the window shows the tutorial; a copy made with xclip
# completes the live-copy step; the global shortcut hides the window and
# brings it back, which completes the shortcut step; finishing stores the
# completion, and the next start shows the strip with the seeded items and
# the copy.
# Usage: onboarding_e2e.sh <path to tandrell> [folder to keep screenshots in]
set -euo pipefail

bin=$(realpath "$1")
keep=${2:-${TANDRELL_E2E_SHOTS:-}}
. "$(dirname "$0")/lib.sh"
e2e_begin onboarding
db="$XDG_DATA_HOME/.tandrell/tandrell.db"

# Under a window manager (TANDRELL_E2E_WM, e.g. openbox) a window shown in
# answer to a key gets the focus only when it names the key's time; without
# one the X server hands the focus over directly.
e2e_window_manager

# The view's animation ends before a picture; without pictures nothing waits.
settle() { [ -z "$keep" ] || sleep "$1"; }
shot() {
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    import -window root "$keep/$1.png"
  fi
}

logged() { grep -qF -- "$1" "$log" 2>/dev/null; }
not_logged() { ! logged "$1"; }
setting() { e2e_sqlite "$db" "SELECT value FROM settings WHERE key = '$1'" 2>/dev/null; }
rows() { e2e_sqlite "$db" "SELECT count(*) FROM clipboard_items" 2>/dev/null; }

# Presses KEY until the log shows LINE: keys pressed while the splash is up
# do not count, and the splash is the page's own business.
press() {
  logged "$2" && return 0
  xdotool key --clearmodifiers "$1"
  wait_for 0.5 logged "$2"
}
press_until() { wait_for "$3" press "$1" "$2"; }

e2e_start_program
wait_for 60 logged '[App] Tandrell' || fail "the page did not report ready"
wait_for 20 visible || fail "no visible window named Tandrell"
wait_for 20 logged '[Onboarding] Step welcome' || fail "the first start did not open the tutorial"
# The tutorial takes 0.40 of the screen's height along its bottom.
large() {
  local g
  g=$(xwininfo -id "$(xdotool search --onlyvisible --name '^Tandrell$' | head -n1)")
  [ "$(awk '/Absolute upper-left Y/ {print $4}' <<<"$g"),$(awk '/Height:/ {print $2}' <<<"$g")" = "648,432" ]
}
wait_for 10 large || fail "the tutorial did not put the window into large mode"
# The pointer rests on the window, as the user's would after clicking it.
xdotool mousemove 960 900
shot onboarding-1-welcome
press_until Return '[Onboarding] Step live-copy' 30 || fail "Enter did not leave the welcome step"
settle 1
shot onboarding-2-live-copy

copied="copied during the tutorial $$"
printf '%s' "$copied" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
e2e_pids+=($!)
wait_for 20 logged '[Onboarding] Step live-copy completed' || fail "the copy did not complete the live-copy step"
shot onboarding-3-live-copy-celebration
wait_for 20 logged '[Onboarding] Step history' || fail "the celebration did not move on to the history step"
shot onboarding-4-history

xdotool key Right
wait_for 10 logged '[Onboarding] Step paste' || fail "ArrowRight did not move on to the pinboard step"
settle 2
shot onboarding-5-paste
xdotool key Right
wait_for 10 logged '[Onboarding] Step shortcut' || fail "ArrowRight did not move on to the shortcut step"
settle 1
shot onboarding-6-shortcut

# The stored shortcut hides the window and brings it back; the page sees
# the focus go and come back. A shortcut held down past the keyboard's
# repeat delay is one press: the window does not flicker.
xdotool keydown --clearmodifiers ctrl+b
sleep 1.5
xdotool keyup --clearmodifiers ctrl+b
wait_for 10 hidden || fail "the shortcut did not hide the window"
hidden_once() { [ "$(grep -cF 'Window hidden' "$log")" = 1 ] && hidden; }
holds_for 0.5 hidden_once || fail "holding the shortcut toggled the window $(grep -cF 'Window hidden' "$log") times"
xdotool key --clearmodifiers ctrl+b
wait_for 10 visible || fail "the shortcut did not show the window again"
settle 0.5
shot onboarding-7-shortcut-success
wait_for 15 logged '[Onboarding] Step shortcut completed' ||
  fail "hiding and showing the window did not complete the shortcut step"
wait_for 15 logged '[Onboarding] Step final' || fail "the shortcut step did not move on to the final step"
settle 2
shot onboarding-8-final
press_until Return '[Onboarding] Finished' 20 || fail "Enter did not finish the tutorial"
tutorial_stored() { [ "$(setting tutorial_completed)" = true ]; }
wait_for 10 tutorial_stored || fail "finishing did not store tutorial_completed"
settle 1
shot onboarding-9-strip
# Two seeded items and the copy.
[ "$(rows)" = 3 ] || fail "the history holds $(rows) items, expected the 2 seeded ones and the copy"

# The next start writes a log of its own.
stop_program
mv "$log" "$root/first-start.log"
e2e_start_program
wait_for 60 logged '[App] Tandrell' || fail "the second start did not report ready"
wait_for 20 visible || fail "no visible window after the second start"
holds_for 1 not_logged '[Onboarding]' || fail "the second start opened the tutorial again"
shot onboarding-10-second-start
echo "ok: a first start walked the tutorial with a real copy and the real shortcut; the next start showed the strip"
