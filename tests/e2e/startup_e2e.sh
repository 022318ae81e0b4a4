#!/usr/bin/env bash
# The real program under its own Xvfb, session bus and XDG folders: it shows
# an undecorated strip along the bottom of a 1920x1080 screen, its page calls
# the core and gets replies, and the ready signal resets the crash counter.
# Usage: startup_e2e.sh <path to tandrell> [folder to keep the screenshot in]
set -euo pipefail

bin=$(realpath "$1")
keep=${2:-${TANDRELL_E2E_SHOTS:-}}
root=$(mktemp -d /tmp/tandrell-e2e.XXXXXX)
xvfb_pid=""
session_pid=""

cleanup() {
  set +e
  if [ -n "$session_pid" ]; then
    for pid in $(pgrep -P "$session_pid" -x tandrell); do kill "$pid" 2>/dev/null; done
    for _ in $(seq 50); do kill -0 "$session_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$session_pid" 2>/dev/null
    wait "$session_pid" 2>/dev/null
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$root"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- log" >&2
  cat "$log" >&2 2>/dev/null || true
  echo "--- stdout/stderr" >&2
  cat "$root/out.txt" "$root/err.txt" >&2 2>/dev/null || true
  exit 1
}

# Waits up to $1 seconds for the command in the remaining arguments.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

mkdir -p "$root"/{home,data,config,cache,runtime}
chmod 700 "$root/runtime"

# Xvfb picks a free display itself and writes its number to the file.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$root/display" >/dev/null 2>&1 &
xvfb_pid=$!
wait_for 20 test -s "$root/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$root/display")"

export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" NO_AT_BRIDGE=1
log="$XDG_DATA_HOME/com.tandrell.app/logs/tandrell.log"
counter="$XDG_CONFIG_HOME/com.tandrell.app/crash_counter.json"

# Two earlier starts of this version never reached a working interface.
mkdir -p "$(dirname "$counter")"
printf '{\n  "consecutive_crashes": 2,\n  "last_version": "0.3.1"\n}' >"$counter"

cd "$root"
dbus-run-session -- "$bin" >"$root/out.txt" 2>"$root/err.txt" </dev/null &
session_pid=$!

ready_line='[JS:info] [App] Tandrell 0.3.1 ready'
wait_for 60 grep -qF "$ready_line" "$log" 2>/dev/null || fail "the page did not report ready"

# Standard error is no terminal here, so the lines went to the log file.
grep -q '^=== Tandrell started .* (logging to .*tandrell.log) ===$' "$log" || fail "no header line"
grep -qF '[CrashCounter] Startup #3 (pessimistic increment)' "$log" || fail "start not counted"
grep -qF '[CrashCounter] App ready — counter reset to 0' "$log" || fail "no ready line"
grep -q '"consecutive_crashes": 0' "$counter" || fail "crash counter not reset: $(cat "$counter")"
test -f "$HOME/.tandrell/tandrell.db" -o -f "$XDG_DATA_HOME/.tandrell/tandrell.db" || fail "no database"

find_window() { xdotool search --onlyvisible --name '^Tandrell$' 2>/dev/null | head -n1; }
wait_for 20 test -n "$(find_window)" || fail "no visible window named Tandrell"
wid=$(find_window)
geometry=$(xwininfo -id "$wid")
x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$geometry")
y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$geometry")
w=$(awk '/Width:/ {print $2}' <<<"$geometry")
h=$(awk '/Height:/ {print $2}' <<<"$geometry")
[ "$x,$y,$w,$h" = "0,724,1920,356" ] || fail "window at $x,$y size ${w}x$h, expected 0,724 1920x356"
depth=$(awk '/Depth:/ {print $2}' <<<"$geometry")
[ "$depth" = 32 ] || fail "window depth $depth, expected 32 (transparent)"
# No decorations (Motif hints: flags 2, decorations 0); no taskbar entry; on top.
props=$(xprop -id "$wid")
grep -q '_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0' <<<"$props" || fail "window is decorated"
grep -q '_NET_WM_STATE_SKIP_TASKBAR' <<<"$props" || fail "window has a taskbar entry"
grep -q '_NET_WM_STATE_ABOVE' <<<"$props" || fail "window is not always on top"

# The page painted the strip (any theme: not the black of an unpainted
# transparent window) and nothing covers the screen above it.
# Drawing may trail the ready line, so look again until a deadline.
shot="$root/screen.png"
pixel() { convert "$shot" -crop "1x1+$1+$2" -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:; }
painted_at() { IFS=, read -r r g b <<<"$(pixel "$1" "$2")"; [ $((r + g + b)) -ge 30 ]; }
black() { [ "$(pixel "$1" "$2")" = "0,0,0" ]; }
painted() { import -window root "$shot" && painted_at 960 1000 && painted_at 100 760 && black 960 300 && black 960 720; }
wait_for 30 painted || fail "strip not painted: bottom $(pixel 960 1000), above $(pixel 960 300)"
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  cp "$shot" "$keep/startup.png"
fi
echo "ok: strip 1920x356 at 0,724; page ready; crash counter reset"
