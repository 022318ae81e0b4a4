#!/usr/bin/env bash
# The first key typed after the shortcut shows the strip again must reach the
# search. On several fresh starts of the real program under its own Xvfb:
# the strip is shown at start, Ctrl+B hides it, Ctrl+B shows it and "look" is
# typed at once; the core must be asked to search for four characters.
# Usage: first_key_e2e.sh <path to tandrell> [number of starts]
set -euo pipefail

bin=$(realpath "$1")
starts=${2:-8}
. "$(dirname "$0")/lib.sh"
e2e_begin firstkey
db="$XDG_DATA_HOME/.tandrell/tandrell.db"

e2e_tutorial_seen

lost=()
for run in $(seq 1 "$starts"); do
  ready=$(lines_with '[App] Tandrell')
  e2e_start_program
  wait_for 60 more_lines_with '[App] Tandrell' "$ready" || fail "start $run: the page did not report ready"
  wait_for 20 visible || fail "start $run: no visible window named Tandrell"

  # The pointer stays where the strip appears: with no window manager the
  # focus follows it.
  xdotool mousemove 960 1000
  hides=$(lines_with 'Window hidden')
  xdotool key --clearmodifiers ctrl+b
  wait_for 10 more_lines_with 'Window hidden' "$hides" || fail "start $run: the shortcut did not hide the strip"

  searches=$(lines_with '[search] ')
  xdotool key --clearmodifiers ctrl+b
  xdotool type --delay 10 look
  # On a loaded machine a pause between keys may start an early search of
  # the first letters; what counts is that the whole word gets searched.
  last_search() { grep -F '[search] ' "$log" | tail -n1; }
  whole_word_searched() { more_lines_with '[search] ' "$searches" && [[ "$(last_search)" == *"[search] 4 characters,"* ]]; }
  if ! wait_for 10 whole_word_searched; then
    more_lines_with '[search] ' "$searches" || fail "start $run: typing started no search"
    lost+=("start $run: $(last_search | sed 's/.*\[search\] //')")
  fi
  stop_program
done

[ "${#lost[@]}" -eq 0 ] || fail "the first key after the shortcut was lost: ${lost[*]}"
echo "ok: on $starts fresh starts every key typed after the shortcut reached the search"
