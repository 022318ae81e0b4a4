#!/usr/bin/env bash
# Whole-program figures under a private Xvfb (1920x1080x24) and session bus:
# time from exec to the page's ready line in the log, and the idle memory
# (PSS) of the program with its web-view processes, 5 s after ready.
# Usage: bench/startup/startup_bench.sh [path to tandrell] [runs]
set -euo pipefail
bin=$(realpath "${1:-build/tandrell}")
runs=${2:-5}
root=$(mktemp -d /tmp/tandrell-bench.XXXXXX)
xvfb_pid=""
session_pid=""

stop_session() {
  if [ -n "$session_pid" ]; then
    for pid in $(pgrep -P "$session_pid" -x tandrell); do kill "$pid" 2>/dev/null || true; done
    for _ in $(seq 50); do kill -0 "$session_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$session_pid" 2>/dev/null || true
    wait "$session_pid" 2>/dev/null || true
    session_pid=""
  fi
}
cleanup() {
  stop_session
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  rm -rf "$root"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$root/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$root/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$root/display")" NO_AT_BRIDGE=1

# PSS in KiB of a process and all its descendants.
pss_tree() {
  local total=0 pid
  for pid in $1 $(descendants "$1"); do
    local kb
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}

ready_ms=()
for run in $(seq "$runs"); do
  home="$root/run$run"
  mkdir -p "$home"/{home,data,config,cache,runtime}
  chmod 700 "$home/runtime"
  log="$home/data/com.tandrell.app/logs/tandrell.log"
  start=$(date +%s%N)
  HOME="$home/home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" \
    dbus-run-session -- "$bin" >/dev/null 2>&1 </dev/null &
  session_pid=$!
  deadline=$((SECONDS + 60))
  until grep -qF '[App] Tandrell 0.3.1 ready' "$log" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "run $run: no ready line" >&2; exit 1; }
    sleep 0.005
  done
  end=$(date +%s%N)
  ready_ms+=($(((end - start) / 1000000)))
  if [ "$run" -eq "$runs" ]; then
    sleep 5
    app=$(pgrep -P "$session_pid" -x tandrell)
    own=$(awk '/^Pss:/ {print $2}' "/proc/$app/smaps_rollup")
    all=$(pss_tree "$app")
    echo "idle PSS after 5 s: program $((own / 1024)) MiB, with web-view processes $((all / 1024)) MiB"
    for pid in $(descendants "$app"); do
      printf '  %-22s %6d MiB\n' "$(cat /proc/$pid/comm)" $(($(awk '/^Pss:/ {print $2}' /proc/$pid/smaps_rollup) / 1024))
    done
  fi
  stop_session
done
sorted=$(printf '%s\n' "${ready_ms[@]}" | sort -n)
echo "exec to ready (ms), $runs runs: $(echo $sorted | tr '\n' ' ') (median $(sed -n "$(((runs + 1) / 2))p" <<<"$sorted"))"
