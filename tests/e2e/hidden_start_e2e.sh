#!/usr/bin/env bash
# "Start Hidden" on: the program starts with no window in sight, the
# shortcut shows it; second starts that hand a tandrell:// link over and end
# count no crashed start, leave a hidden strip hidden and leave the running
# program's log where it writes it, however large. With the tutorial
# not yet seen, the window shows at start all the same.
# Usage: hidden_start_e2e.sh <path to tandrell>
set -euo pipefail

bin=$(realpath "$1")
. "$(dirname "$0")/lib.sh"
e2e_begin hidden-start
counter="$XDG_CONFIG_HOME/com.tandrell.app/crash_counter.json"
db="$XDG_DATA_HOME/.tandrell/tandrell.db"
ready_line='[JS:info] [App] Tandrell 0.3.1 ready'
# What the user sees: the strip painted along the bottom of the screen (the
# window may be mapped with nothing of it shown while the page draws).
shot="$root/screen.png"
strip_on_screen() {
  local r g b
  import -window root "$shot" 2>/dev/null || return 1
  IFS=, read -r r g b <<<"$(convert "$shot" -crop 1x1+960+1000 \
    -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:)"
  [ $((r + g + b)) -ge 30 ]
}
strip_not_on_screen() { ! strip_on_screen; }

e2e_tutorial_seen
e2e_sqlite "$db" "INSERT INTO settings (key, value) VALUES ('start_hidden', 'true');"
e2e_start_program
wait_for 60 grep -qF "$ready_line" "$log" || fail "the page did not report ready"
grep -qF 'Start hidden' "$log" || fail "no start-hidden line"
# A shown start shows its window as the page reports ready: give it a few
# seconds to appear, which it must not.
if wait_for 3 strip_on_screen; then fail "the window was shown though Start Hidden is on"; fi

# The log has grown past the size at which a start moves it aside: starts
# that hand over must leave it where the running program writes it.
app_pid=$(pgrep -P "$session_pid" -x tandrell | head -n1)
[ -n "$app_pid" ] || fail "no program process"
head -c 5300000 /dev/zero | tr '\0' . >>"$log"
echo >>"$log"

# Six starts in a row that hand a link over and end (with 0 only once the
# running program took the link): none is a crash.
for i in $(seq 6); do
  timeout 30 "$bin" "tandrell://auth-callback?code=e2e$i" >"$root/second$i.txt" 2>&1 ||
    fail "second start $i failed: $(cat "$root/second$i.txt")"
done
timeout 30 "$bin" >"$root/second-plain.txt" 2>&1 || fail "a second start with no link failed"
[ ! -e "$log.1" ] || fail "a second start moved the running program's log aside"
[ "$(readlink "/proc/$app_pid/fd/2")" = "$log" ] ||
  fail "the running program writes to $(readlink "/proc/$app_pid/fd/2")"
if grep -qF 'consecutive crashes detected' "$log"; then
  fail "hand-overs were counted as crashed starts"
fi
grep -q '"consecutive_crashes": 0' "$counter" || fail "crash counter: $(cat "$counter")"
[ "$(lines_with '[CrashCounter] Startup #')" -eq 1 ] || fail "second starts were counted as starts"
strip_not_on_screen || fail "a second start showed the hidden strip"

shown=$(lines_with 'Window shown and focused')
xdotool key ctrl+b
wait_for 10 strip_on_screen || fail "Ctrl+B did not show a window that started hidden"
wait_for 10 more_lines_with 'Window shown and focused' "$shown" ||
  fail "the running program's lines do not reach the log"
stop_program

# The tutorial is still to be seen: it shows, Start Hidden or not.
e2e_sqlite "$db" "UPDATE settings SET value = 'false' WHERE key = 'tutorial_completed';"
e2e_start_program
wait_for 60 strip_on_screen || fail "the first-start tutorial was not shown"
echo "ok: Start Hidden keeps the window hidden until Ctrl+B; six hand-overs count no crash; the tutorial still shows"
