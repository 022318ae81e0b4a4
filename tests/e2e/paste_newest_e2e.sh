#!/usr/bin/env bash
# The everyday road with a full strip, on the real program under its own
# Xvfb: another window has the focus, 120 texts are copied there (more than
# the strip's 100 cards), then the shortcut and Enter must paste the newest
# copy into that window.
# Usage: paste_newest_e2e.sh <path to tandrell> <path to e2e_paste_target>
#        [folder to keep screenshots in]
set -euo pipefail

bin=$(realpath "$1")
target_bin=$(realpath "$2")
keep=${3:-${TANDRELL_E2E_SHOTS:-}}
. "$(dirname "$0")/lib.sh"
e2e_begin paste
db="$XDG_DATA_HOME/.tandrell/tandrell.db"
pasted="$root/pasted.txt"

e2e_tutorial_seen

e2e_start_program
wait_for 60 grep -qF '[App] Tandrell' "$log" 2>/dev/null || fail "the page did not report ready"
wait_for 20 visible || fail "no visible window named Tandrell"
# A focus lost within 400 ms of gaining it does not hide the strip (the
# page's grace time); the other window takes it only after that.
strip=$(xdotool search --onlyvisible --name '^Tandrell$' | head -n1)
strip_focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$strip" ]; }
wait_for 10 strip_focused || fail "the strip did not take the focus when it was shown"
holds_for 0.5 strip_focused || fail "the strip lost the focus it was given"

shot() {
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    import -window root "$keep/$1.png"
  fi
}

# The other application: its window has the keyboard focus and the pointer,
# so the strip hides and the paste lands there.
"$target_bin" "$pasted" &
e2e_pids+=($!)
target_window() { xdotool search --onlyvisible --name '^Paste target$' 2>/dev/null | head -n1; }
target_open() { [ -n "$(target_window)" ]; }
wait_for 20 target_open || fail "the paste target did not open"
xdotool mousemove 300 130
xdotool windowfocus --sync "$(target_window)"
wait_for 10 hidden || fail "the strip stayed open when another window took the focus"

rows_with() { e2e_sqlite "$db" "SELECT count(*) FROM clipboard_items WHERE content_text = '$1'" 2>/dev/null; }
stored() { [ "$(rows_with "$1")" = 1 ]; }
copy_text() {
  printf '%s' "$1" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
  e2e_pids+=($!)
  wait_for 20 stored "$1" || fail "the copy \"$1\" was not captured"
}

for n in $(seq 1 120); do copy_text "everyday copy $n of 120 ($$)"; done
newest="everyday copy 120 of 120 ($$)"

xdotool key --clearmodifiers ctrl+b
wait_for 10 visible || fail "the shortcut did not show the strip"
shot paste-strip-shown
xdotool key Return
wait_for 10 hidden || fail "Enter did not hide the strip"
pasted_is() { [ "$(cat "$pasted" 2>/dev/null)" = "$1" ]; }
wait_for 10 pasted_is "$newest" ||
  fail "Enter pasted \"$(cat "$pasted" 2>/dev/null)\" instead of the newest copy \"$newest\""
shot paste-landed
echo "ok: after 120 copies the shortcut and Enter pasted the newest copy"
