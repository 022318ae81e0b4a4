#!/usr/bin/env bash
# Pasting again and again, as a user does all day, on the real program under
# its own Xvfb, under a window manager when TANDRELL_E2E_WM names one (else on
# the bare server) and with every core busy when TANDRELL_E2E_BUSY is 1. A
# text window takes the focus and the strip hides; then twenty times the
# shortcut shows the strip and Enter on the first card or Alt+1, Alt+2, Alt+3
# pastes a card: every paste must arrive in the text window, in order.
# Usage: paste_repeat_e2e.sh <path to tandrell> <path to e2e_paste_target>
#        [folder to keep screenshots in]
set -euo pipefail

bin=$(realpath "$1")
target_bin=$(realpath "$2")
keep=${3:-${TANDRELL_E2E_SHOTS:-}}
. "$(dirname "$0")/lib.sh"
e2e_begin paste-repeat
e2e_window_manager
db="$XDG_DATA_HOME/.tandrell/tandrell.db"
pasted="$root/pasted.txt"

shot() {
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    import -window root "$keep/$1.png"
  fi
}

e2e_tutorial_seen
e2e_start_program
wait_for 60 grep -qF '[App] Tandrell' "$log" 2>/dev/null || fail "the page did not report ready"
wait_for 20 visible || fail "no visible window named Tandrell"
strip=$(xdotool search --onlyvisible --name '^Tandrell$' | head -n1)
strip_focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$strip" ]; }
wait_for 20 strip_focused || fail "the strip did not take the focus when it was shown"

# The other application, with the pointer resting on it. The strip ignores
# a focus loss within 400 ms of gaining the focus, so the text window may
# need to take it more than once before the strip hides.
"$target_bin" "$pasted" &
e2e_pids+=($!)
target_window() { xdotool search --onlyvisible --name '^Paste target$' 2>/dev/null | head -n1; }
target_open() { [ -n "$(target_window)" ]; }
wait_for 20 target_open || fail "the paste target did not open"
target=$(target_window)
eval "$(xdotool getwindowgeometry --shell "$target")"
xdotool mousemove $((X + 100)) $((Y + HEIGHT / 2))
# A window manager gives a new window the focus as it maps; when that came
# within the strip's grace time, the text window already holds the focus and
# taking it again changes nothing: hand it to the strip first.
focus_target_and_hidden() {
  if [ "$(xdotool getwindowfocus 2>/dev/null)" = "$target" ]; then
    e2e_focus "$strip" || true
    input_gap 0.5
  fi
  e2e_focus "$target" || true
  wait_for 1 hidden
}
wait_for 20 focus_target_and_hidden || fail "the strip stayed open when the text window took the focus"
target_focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$target" ]; }
wait_for 10 target_focused || fail "the text window did not get the focus"

# Three copies in the text window's application: the strip shows them
# newest first as "one;", "two;", "three;".
rows_with() { e2e_sqlite "$db" "SELECT count(*) FROM clipboard_items WHERE content_text = '$1'" 2>/dev/null; }
stored() { [ "$(rows_with "$1")" = 1 ]; }
copy_text() {
  printf '%s' "$1" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
  e2e_pids+=($!)
  wait_for 20 stored "$1" || fail "the copy \"$1\" was not captured"
}
cards=("one;" "two;" "three;")
for text in "three;" "two;" "one;"; do copy_text "$text"; done

# A machine that is busy elsewhere (TANDRELL_E2E_BUSY=1): more busy loops
# than cores, for the pastes only.
busy=""
if [ "${TANDRELL_E2E_BUSY:-0}" = 1 ]; then
  e2e_busy $(($(nproc) + 2)) 300
  busy=", all cores busy"
fi

text_is() { [ "$(cat "$pasted" 2>/dev/null)" = "$1" ]; }
expected=""
lost=()
for n in $(seq 1 20); do
  case $((n % 4)) in
    1) keys=(Escape Right Return) card=1 ;;
    2) keys=(alt+1) card=1 ;;
    3) keys=(alt+2) card=2 ;;
    0) keys=(alt+3) card=3 ;;
  esac
  xdotool key --clearmodifiers ctrl+b
  wait_for 20 visible || fail "paste $n: the shortcut did not show the strip"
  wait_for 20 strip_focused || fail "paste $n: the shown strip did not get the focus"
  xdotool key "${keys[@]}"
  wait_for 20 hidden || fail "paste $n: ${keys[*]} did not hide the strip"
  before=$expected
  expected+=${cards[card - 1]}
  if ! wait_for 10 text_is "$expected"; then
    text_is "$before" ||
      fail "paste $n (${keys[*]}): the text window holds \"$(cat "$pasted" 2>/dev/null)\", expected \"$expected\""
    lost+=("$n (${keys[*]})")
    expected=$before
    shot "paste-lost-$n"
  fi
done
e2e_idle
shot paste-repeat-done

((${#lost[@]} == 0)) || fail "${#lost[@]} of 20 pastes did not arrive: ${lost[*]}"
echo "ok: 20 pastes by Enter and Alt+1..3 arrived${TANDRELL_E2E_WM:+ under $TANDRELL_E2E_WM}$busy"
