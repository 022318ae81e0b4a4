#!/usr/bin/env bash
# "Full guide online", "Contact us" and "Report a bug" on the real program,
# on a desktop where GIO knows no program for web or mail links: the
# desktop's own opener (xdg-open, which tries
# the user's $BROWSER) opens them, however long it takes; when it has no
# program either, or the browser fails, the settings say so instead of
# failing silently.
# Usage: open_links_e2e.sh <path to tandrell> [folder to keep screenshots in]
set -euo pipefail

bin=$(realpath "$1")
keep=${2:-${TANDRELL_E2E_SHOTS:-}}
. "$(dirname "$0")/lib.sh"
e2e_begin open-links
db="$XDG_DATA_HOME/.tandrell/tandrell.db"
e2e_tutorial_seen

trayer --edge top --align right --widthtype pixel --width 120 --height 32 \
  --transparent false >/dev/null 2>&1 &
e2e_pids+=($!)
wait_for 20 sh -c 'xdotool search --classname trayer >/dev/null 2>&1' || fail "no tray host"

# The user's browser: notes each link it is given and each start, or fails
# once the test takes it away. With "slow" it is still starting (as a browser
# that is busy or starting for the first time may) until the test lets it go
# on by laying down "release", and with "fails" too it then fails. xdg-open
# starts a browser that failed once more before it gives up.
cat >"$root/browser" <<BROWSER
#!/bin/sh
echo "\$1" >>"$root/started.txt"
[ -e "$root/no-browser" ] && exit 1
if [ -e "$root/slow" ]; then
  while [ ! -e "$root/release" ]; do sleep 0.1; done
  [ -e "$root/fails" ] && exit 1
fi
echo "\$1" >>"$root/opened.txt"
BROWSER
chmod +x "$root/browser"
export BROWSER="$root/browser"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION
# A desktop whose data folders register no program for any link (here the
# test machine's Chromium would otherwise answer for web links).
mkdir -p "$root/share"
export XDG_DATA_DIRS="$root/share"

e2e_start_program
in_log() { grep -qF -- "$1" "$log" 2>/dev/null; }
wait_for 60 in_log '[JS:info] [App] Tandrell 0.3.1 ready' || fail "the page did not report ready"
shot() {
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    import -window root "$keep/$1.png"
  fi
}

# "Settings..." (the tray menu's second entry) opens the settings in large
# mode: 432 pixels high at the bottom of the 1920x1080 screen, the rows in a
# 640-pixel column in its middle.
icon=$(xdotool search --classname main-tray | head -n1)
[ -n "$icon" ] || fail "the tray icon is not embedded"
eval "$(xdotool getwindowgeometry --shell "$icon")"
choose_settings() {
  xdotool key Escape
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 3
  wait_for 5 menu_open || return 1
  xdotool key Down Down Return
  wait_for 5 in_log 'Settings clicked'
}
wait_for 40 choose_settings || fail "the tray menu did not answer"
find_window() { xdotool search --onlyvisible --name '^Tandrell$' 2>/dev/null | head -n1; }
height_is() { [ "$(xwininfo -id "$(find_window)" 2>/dev/null | awk '/Height:/ {print $2}')" = "$1" ]; }
wait_for 20 height_is 432 || fail "the settings view did not open"
y0=$((1080 - 432))
opened() { grep -qF -- "$1" "$root/opened.txt" 2>/dev/null; }

# "Full guide online" in the General tab. The view slides up from below: a
# click that comes early lands on nothing; click until the link is opened.
click_guide() {
  xdotool mousemove 1217 $((y0 + 321)) click 1
  wait_for 3 opened 'https://'
}
wait_for 60 click_guide || { shot open-links-guide-missed; false; } || fail "the guide was not opened: $(cat "$root/opened.txt" 2>/dev/null)"
grep -q '^https://.*/tutorial$' "$root/opened.txt" || fail "opened: $(cat "$root/opened.txt")"

# The News tab, then "Contact us" and "Report a bug".
xdotool mousemove 1144 $((y0 + 25)) click 1
click_contact() {
  xdotool mousemove 798 $((y0 + 396)) click 1
  wait_for 3 opened 'mailto:support@'
}
wait_for 30 click_contact || { shot open-links-contact-missed; false; } || fail "Contact us opened nothing: $(cat "$root/opened.txt")"
click_bug() {
  xdotool mousemove 1121 $((y0 + 396)) click 1
  wait_for 5 opened 'mailto:bugs@'
}
wait_for 40 click_bug || fail "Report a bug opened nothing: $(cat "$root/opened.txt")"
grep -q '^mailto:bugs@.*subject=.*&body=' "$root/opened.txt" || fail "the bug report: $(cat "$root/opened.txt")"

# No program for the links at all: the settings say so.
touch "$root/no-browser"
failures=$(grep -cF 'Failed to open mail' "$log" || true)
click_failing_contact() {
  xdotool mousemove 798 $((y0 + 396)) click 1
  wait_for 15 sh -c "[ \$(grep -cF 'Failed to open mail' '$log') -gt $failures ]"
}
wait_for 60 click_failing_contact || fail "a failed Contact us was not reported"
grep -F 'Failed to open mail' "$log" | tail -n1 | grep -qF 'no program on this desktop opens mailto links' ||
  fail "the failure does not say why: $(grep -F 'Failed to open mail' "$log" | tail -n1)"
shot open-links-no-mail

# A browser that takes long to start is waited for however long it takes,
# longer than ten seconds: when it then fails the settings say so, and when it
# opens the link nothing is reported.
rm "$root/no-browser"
touch "$root/slow" "$root/fails"
count() { [ -e "$1" ] && wc -l <"$1" || echo 0; }
# The failure's line under the buttons lifts them by 20 pixels: the click
# goes where the button lies with and without it.
click_until_started() {
  local before
  before=$(count "$root/started.txt")
  xdotool mousemove 798 $((y0 + 386)) click 1
  wait_for 3 sh -c "[ \$(wc -l <'$root/started.txt') -gt $before ]"
}
no_new_failure() { ! more_lines_with 'Failed to open mail' "$failures"; }
failures=$(lines_with 'Failed to open mail')
wait_for 30 click_until_started || { shot open-links-slow-missed; fail "Contact us started no browser"; }
holds_for 10 no_new_failure || fail "a browser still starting was reported: $(grep -F 'Failed to open mail' "$log" | tail -n1)"
touch "$root/release"
wait_for 20 more_lines_with 'Failed to open mail' "$failures" || fail "a browser that failed after more than ten seconds was not reported"
shot open-links-slow-failure
rm "$root/fails" "$root/release"
failures=$(lines_with 'Failed to open mail')
opened_before=$(count "$root/opened.txt")
wait_for 30 click_until_started || { shot open-links-slow-missed; fail "Contact us started no browser"; }
holds_for 10 no_new_failure || fail "a browser still starting was reported: $(grep -F 'Failed to open mail' "$log" | tail -n1)"
touch "$root/release"
wait_for 20 sh -c "[ \$(wc -l <'$root/opened.txt') -gt $opened_before ]" || fail "the slow browser did not open Contact us"
holds_for 2 no_new_failure ||
  fail "a browser that took more than ten seconds to open the link was reported as failing: $(grep -F 'Failed to open mail' "$log" | tail -n1)"
echo "ok: the guide and both mail links opened through xdg-open; with no program, or a browser that failed after more than ten seconds, the settings said so"
