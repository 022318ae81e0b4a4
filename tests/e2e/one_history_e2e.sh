#!/usr/bin/env bash
# One program per history: a later start on the same history finds the
# running program whatever its runtime folder or display (a terminal of
# `su`, `ssh -X`, `env -u XDG_RUNTIME_DIR`), hands its link over and ends
# with 0; one that cannot reach the running program ends with an error. None
# of them touches the history: a file the running program recorded ahead of
# its row stays, no start is counted, and the running program goes on
# storing copies.
# Usage: one_history_e2e.sh <path to tandrell>
set -euo pipefail

bin=$(realpath "$1")
. "$(dirname "$0")/lib.sh"
e2e_begin one-history
db="$XDG_DATA_HOME/.tandrell/tandrell.db"
images="$XDG_DATA_HOME/.tandrell/images"

e2e_tutorial_seen
e2e_start_program
wait_for 60 grep -qF '[JS:info] [App] Tandrell 0.3.1 ready' "$log" || fail "the page did not report ready"
app_pid=$(pgrep -P "$session_pid" -x tandrell | head -n1)
[ -n "$app_pid" ] || fail "no program process"

# A file copy the running program is writing: recorded in the history ahead
# of its row, which is not there yet. A start's clean-up removes such a file.
printf 'half a copy' >"$images/copy-in-progress.bin"
e2e_sqlite "$db" "INSERT INTO stored_files (name) VALUES ('copy-in-progress.bin');"

later_ended() { ! kill -0 "$later_pid" 2>/dev/null; }
# A later start with the environment changes given (env's arguments), under
# a session bus of its own; its exit code in $code. One that goes on running
# is a second program on the history: it is stopped and the test fails.
later_start() {
  "${e2e_session[@]}" env "$@" "$bin" 'tandrell://auth-callback?code=later' \
    >"$root/later.txt" 2>&1 </dev/null &
  later_pid=$!
  e2e_pids+=("$later_pid")
  if ! wait_for 30 later_ended; then
    local pid
    for pid in $(pgrep -P "$later_pid"); do
      [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = dbus-daemon ] || kill "$pid" 2>/dev/null
    done
    wait_for 20 later_ended || true
    fail "a later start ($*) went on running as a second program: $(cat "$root/later.txt")"
  fi
  code=0
  wait "$later_pid" || code=$?
}
untouched() {
  [ "$(cat "$images/copy-in-progress.bin" 2>/dev/null)" = 'half a copy' ] ||
    fail "$1 removed the running program's file: $(cat "$root/later.txt")"
  [ "$(lines_with '[CrashCounter] Startup #')" -eq 1 ] || fail "$1 was counted as a start"
  kill -0 "$app_pid" 2>/dev/null || fail "the running program ended after $1"
}

mkdir -m 700 "$root/runtime2" "$root/tmp"
later_start -u XDG_RUNTIME_DIR TMPDIR="$root/tmp"
untouched "a start without XDG_RUNTIME_DIR"
[ "$code" -eq 0 ] || fail "a start without XDG_RUNTIME_DIR ended with $code: $(cat "$root/later.txt")"

later_start -u DISPLAY XDG_RUNTIME_DIR="$root/runtime2"
untouched "a start with another runtime folder and no display"
[ "$code" -eq 0 ] || fail "a start with another runtime folder ended with $code: $(cat "$root/later.txt")"

# The running program cannot answer (stopped): a later start waits for it,
# then ends with an error, still touching nothing.
kill -STOP "$app_pid"
later_start -u XDG_RUNTIME_DIR TMPDIR="$root/tmp"
kill -CONT "$app_pid"
untouched "a start that could not reach the running program"
[ "$code" -ne 0 ] || fail "a start that could not reach the running program ended with 0"
# Its own lines go to the log, as every start's without a terminal.
in_log() { grep -qF -- "$1" "$log"; }
in_log 'Failed to hand over to the running instance: the running instance did not answer' ||
  fail "no reason given"

# The running program still has its history.
text="one history $$"
printf '%s' "$text" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
e2e_pids+=($!)
stored() { [ "$(e2e_sqlite "$db" "SELECT count(*) FROM clipboard_items WHERE content_text = '$text'")" = 1 ]; }
wait_for 20 stored || fail "the running program no longer stores copies"
stat -c '%a' "$XDG_DATA_HOME/.tandrell/tandrell.sock" | grep -qx 600 || fail "socket not 0600"
echo "ok: later starts on the history from other runtime folders and displays hand over or fail, touching nothing"
