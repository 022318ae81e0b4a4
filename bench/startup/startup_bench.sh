#!/usr/bin/env bash
# Whole-program figures under a private Xvfb (1920x1080x24) and session bus:
# time from exec to the page's ready line in the log, and the idle memory
# (PSS) of the program with its web-view processes, 5 s after ready.
# Usage: bench/startup/startup_bench.sh [path to tandrell] [runs] [mode] [items]
#   cold: every run in new, empty folders (first start: new database, new web
#         storage, the tutorial shown);
#   cold-cache: as cold, and the kernel's page cache dropped before each run
#         (needs root), so the program and its libraries come from the disk;
#   warm: one set of folders whose history says the tutorial was seen, started
#         once before the measured runs (the strip shown);
#   items: that many text items in the history before the runs.
# As on a desktop, the display, the session bus and the accessibility bus are
# started once, before the runs, and only exec of the program → ready is timed.
# BENCH_NO_A11Y=1 runs without the accessibility bus (NO_AT_BRIDGE=1).
set -euo pipefail
bin=$(realpath "${1:-build/tandrell}")
runs=${2:-5}
mode=${3:-cold}
items=${4:-0}
root=$(mktemp -d /tmp/tandrell-bench.XXXXXX)
xvfb_pid=""
bus_pid=""
app_pid=""

# An ended process whose parent has gone stays a zombie where nothing reaps it.
running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ $state != Z* ]]
}
# Ends the program, then any of its web-view processes still running.
stop_program() {
  [ -n "$app_pid" ] || return 0
  local children
  children=$(descendants "$app_pid")
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  for pid in $children; do
    for _ in $(seq 50); do running "$pid" || break; sleep 0.1; done
    kill "$pid" 2>/dev/null || true
  done
  app_pid=""
}
cleanup() {
  stop_program
  # The bus's activated services (the accessibility bus) end with it, and
  # anything still serving a socket in this benchmark's folder.
  if [ -n "$bus_pid" ]; then
    for pid in $(descendants "$bus_pid"); do kill "$pid" 2>/dev/null || true; done
    kill "$bus_pid" 2>/dev/null || true
  fi
  for pid in $(pgrep -f -- "$root/"); do
    local parent
    parent=$(ps -o ppid= -p "$pid" | tr -d ' ')
    kill "$pid" 2>/dev/null || true
    if [ "$(cat "/proc/$parent/comm" 2>/dev/null)" = at-spi-bus-laun ]; then kill "$parent" 2>/dev/null || true; fi
  done
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  rm -rf "$root"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$root/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do [ -s "$root/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$root/display")"

# One runtime folder for the whole benchmark, as a desktop session has: the
# accessibility bus started below lives there and serves every run.
export XDG_RUNTIME_DIR="$root/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
dbus-daemon --session --nofork --print-address=3 3>"$root/bus" >/dev/null 2>&1 &
bus_pid=$!
for _ in $(seq 200); do [ -s "$root/bus" ] && break; sleep 0.05; done
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$root/bus")
export DBUS_SESSION_BUS_ADDRESS
if [ "${BENCH_NO_A11Y:-0}" = 1 ]; then
  export NO_AT_BRIDGE=1
else
  # A desktop has its accessibility bus running before any program starts.
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null
fi

# PSS in KiB of a process and all its descendants. PSS shares each library
# page among every process that maps it, so other programs using the same
# libraries lower it; USS (private pages only) does not depend on them.
pss_tree() {
  local total=0 pid
  for pid in $1 $(descendants "$1"); do
    local kb
    kb=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
uss() { awk '/^Private_(Clean|Dirty):/ {t += $2} END {print int(t / 1024)}' "/proc/$1/smaps_rollup"; }
uss_tree() {
  local total=0 pid
  for pid in $1 $(descendants "$1"); do total=$((total + $(uss "$pid"))); done
  echo "$total"
}
descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}

# A history of `items` short texts; the program adds the later columns.
seed_history() {
  local db="$1/data/.tandrell/tandrell.db"
  mkdir -p "$(dirname "$db")"
  sqlite3 "$db" "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
    INSERT OR REPLACE INTO settings (key, value) VALUES ('tutorial_completed', '$2');
    CREATE TABLE IF NOT EXISTS clipboard_items (id TEXT PRIMARY KEY, content_type TEXT NOT NULL,
      content_text TEXT, thumbnail_base64 TEXT, image_path TEXT, source_app TEXT,
      source_app_icon TEXT, created_at TEXT NOT NULL, pinboard_id TEXT,
      is_favorite INTEGER NOT NULL DEFAULT 0);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $items)
    INSERT INTO clipboard_items (id, content_type, content_text, created_at)
      SELECT printf('bench-%05d', i), 'text',
             printf('Copied line %d: the quick brown fox jumps over the lazy dog', i),
             strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('-%d seconds', i)) FROM n;"
}

new_home() {
  mkdir -p "$1"/{home,data,config,cache}
  if [ "$mode" = warm ]; then
    seed_history "$1" true
  elif [ "$items" -gt 0 ]; then
    seed_history "$1" false
  fi
}

start_program() {
  HOME="$1/home" XDG_DATA_HOME="$1/data" XDG_CONFIG_HOME="$1/config" \
    XDG_CACHE_HOME="$1/cache" "$bin" >/dev/null 2>&1 </dev/null &
  app_pid=$!
}

wait_ready() {
  local deadline=$((SECONDS + 60))
  until [ "$(grep -cF "[App] Tandrell 0.3.1 ready" "$1" 2>/dev/null || true)" -ge "$2" ] 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || { echo "no ready line" >&2; exit 1; }
    sleep 0.005
  done
}

if [ "$mode" = warm ]; then
  home="$root/warm"
  new_home "$home"
  # The first start creates the web storage and the rest of the schema.
  start_program "$home"
  wait_ready "$home/data/com.tandrell.app/logs/tandrell.log" 1
  stop_program
fi

ready_ms=()
for run in $(seq "$runs"); do
  if [ "$mode" = warm ]; then
    readies=$((run + 1))
  else
    home="$root/run$run"
    new_home "$home"
    readies=1
  fi
  log="$home/data/com.tandrell.app/logs/tandrell.log"
  if [ "$mode" = cold-cache ]; then
    sync
    echo 3 >/proc/sys/vm/drop_caches
  fi
  start=$(date +%s%N)
  start_program "$home"
  wait_ready "$log" "$readies"
  end=$(date +%s%N)
  ready_ms+=($(((end - start) / 1000000)))
  if [ "$run" -eq "$runs" ]; then
    sleep 5
    app=$app_pid
    own=$(awk '/^Pss:/ {print $2}' "/proc/$app/smaps_rollup")
    all=$(pss_tree "$app")
    echo "idle PSS after 5 s: program $((own / 1024)) MiB, with web-view processes $((all / 1024)) MiB (USS $(uss "$app") / $(uss_tree "$app") MiB)"
    for pid in $(descendants "$app"); do
      printf '  %-22s %6d MiB PSS %6d MiB USS\n' "$(cat /proc/$pid/comm)" \
        $(($(awk '/^Pss:/ {print $2}' /proc/$pid/smaps_rollup) / 1024)) "$(uss "$pid")"
    done
  fi
  stop_program
done
sorted=$(printf '%s\n' "${ready_ms[@]}" | sort -n)
echo "exec to ready (ms), $runs runs: $(echo $sorted | tr '\n' ' ') (median $(sed -n "$(((runs + 1) / 2))p" <<<"$sorted"))"
