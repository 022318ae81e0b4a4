#!/usr/bin/env bash
# Whole-program figures under a private Xvfb (1920x1080x24) and session bus:
# time from exec to the page's ready line in the log, and the idle memory
# (PSS) of the program with its web-view processes, 5 s after ready.
# Usage: bench/startup/startup_bench.sh [path to tandrell] [runs] [mode] [items] [texts|mixed|pictures]
#   cold: every run in new, empty folders (first start: new database, new web
#         storage, the tutorial shown);
#   cold-cache: as cold, and the kernel's page cache dropped before each run
#         (needs root), so the program and its libraries come from the disk;
#   warm: one set of folders whose history says the tutorial was seen, started
#         once before the measured runs (the strip shown);
#   items: that many items in the history before the runs;
#   texts: all short texts; mixed (warm only): one in ten highlighted code,
#         one in twenty a link, one in five hundred (the 50th among them) a picture with its file
#         and thumbnail, the rest texts of one to five lines;
#   pictures (warm only): the mix, but the newest 100 items (the strip's
#         first load) are pictures, each with its own 600 px thumbnail.
# As on a desktop, the display, the session bus and the accessibility bus are
# started once, before the runs, and only exec of the program → ready is timed.
# BENCH_NO_A11Y=1 runs without the accessibility bus (NO_AT_BRIDGE=1).
# Beside the wall time it gives the processor time the program and its
# web-view processes used until ready, which a busy machine stretches less.
# BENCH_SETTLE=<seconds>: measure memory that long after ready (default 5).
# BENCH_SMAPS_DIR=<folder>: also keep each process's smaps of the last run
# there and print where its memory goes (bench/startup/smaps_breakdown.py).
set -euo pipefail
bin=$(realpath "${1:-build/tandrell}")
runs=${2:-5}
mode=${3:-cold}
items=${4:-0}
history=${5:-texts}
settle=${BENCH_SETTLE:-5}
here=$(dirname "$(realpath "$0")")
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
# Processor time (user and system, ms) a process and its descendants have used.
cpu_ms() {
  local ticks=0 pid t
  for pid in $1 $(descendants "$1"); do
    t=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{print $12 + $13}')
    ticks=$((ticks + ${t:-0}))
  done
  echo $((ticks * 1000 / $(getconf CLK_TCK)))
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

# Turns the seeded texts into the mix, once the program has added its later
# columns. The pictures share one 1920x1080 PNG file and one thumbnail.
mix_history() {
  local db="$1/data/.tandrell/tandrell.db" images="$1/data/.tandrell/images"
  mkdir -p "$images"
  python3 - "$images/bench-picture.png" "$root/thumb.b64" <<'PY'
import base64, struct, sys, zlib
def png(w, h, pixel):
    rows = b"".join(b"\0" + bytes(c for x in range(w) for c in pixel(x, y)) for y in range(h))
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))
open(sys.argv[1], "wb").write(png(1920, 1080, lambda x, y: (x * 7 % 256, y * 3 % 256, (x ^ y) % 256)))
open(sys.argv[2], "w").write(base64.b64encode(png(320, 180, lambda x, y: (x * 37 % 256, y * 11 % 256, (x ^ y) % 256))).decode())
PY
  sqlite3 "$db" "UPDATE clipboard_items SET content_subtype = 'code',
      content_text = printf('function handler%d(event) {%sconst value = event.target.value;%sif (!value) return null;%sreturn value.trim().toLowerCase();%s}', rowid, char(10,32,32), char(10,32,32), char(10,32,32,32,32), char(10)),
      highlighted_html = printf('<pre class=\"syntax-highlight\"><code><span class=\"hl-keyword\">function</span> <span class=\"hl-function\">handler%d</span>(event) {%s  <span class=\"hl-keyword\">const</span> value = event.target.value;%s  <span class=\"hl-keyword\">if</span> (!value) <span class=\"hl-keyword\">return</span> <span class=\"hl-constant\">null</span>;%s    <span class=\"hl-keyword\">return</span> value.trim().toLowerCase();%s}</code></pre>', rowid, char(10), char(10), char(10), char(10))
      WHERE rowid % 10 = 3;
    UPDATE clipboard_items SET content_type = 'link', content_subtype = 'url',
      content_text = printf('https://example.com/articles/%d/how-to-read-the-clipboard', rowid)
      WHERE rowid % 20 = 5;
    UPDATE clipboard_items SET content_text = content_text || char(10) || 'Second line of a longer note, with more words in it.' || char(10) || 'And a third one.'
      WHERE rowid % 10 IN (1, 6);
    UPDATE clipboard_items SET content_type = 'image', content_subtype = NULL, content_text = NULL,
      image_path = '$images/bench-picture.png', thumbnail_base64 = CAST(readfile('$root/thumb.b64') AS TEXT), file_size = 1000000
      WHERE rowid % 500 = 50;"
  if [ "$history" = pictures ]; then
    # ~250 kB of PNG each, like a screenshot's thumbnail: a smooth picture
    # with some detail, one byte different in each.
    python3 - "$db" <<'PY'
import base64, random, sqlite3, struct, sys, zlib
w, h = 600, 338
random.seed(1)
rows = bytearray()
for y in range(h):
    rows += b"\0" + bytes(((x // 3) * 2 + y + (random.randrange(6) if x % 5 == 0 else 0)) & 255 for x in range(w * 3))
chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
db = sqlite3.connect(sys.argv[1])
picture = db.execute("SELECT image_path FROM clipboard_items WHERE content_type = 'image'").fetchone()[0]
newest = [r[0] for r in db.execute("SELECT rowid FROM clipboard_items ORDER BY created_at DESC LIMIT 100")]
for i, rowid in enumerate(newest):
    raw = bytearray(rows)
    raw[1 + i] ^= 1
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))
    db.execute("UPDATE clipboard_items SET content_type = 'image', content_subtype = NULL, content_text = NULL,"
               " thumbnail_base64 = ?, image_path = ?, file_size = 1000000 WHERE rowid = ?",
               (base64.b64encode(png).decode(), picture, rowid))
db.commit()
PY
  fi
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
  if [ "$history" != texts ]; then mix_history "$home"; fi
fi

ready_ms=()
cpu_ready_ms=()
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
  cpu_ready_ms+=($(cpu_ms "$app_pid"))
  if [ "$run" -eq "$runs" ]; then
    sleep "$settle"
    app=$app_pid
    own=$(awk '/^Pss:/ {print $2}' "/proc/$app/smaps_rollup")
    all=$(pss_tree "$app")
    echo "idle PSS after $settle s: program $((own / 1024)) MiB, with web-view processes $((all / 1024)) MiB (USS $(uss "$app") / $(uss_tree "$app") MiB)"
    for pid in $(descendants "$app"); do
      printf '  %-22s %6d MiB PSS %6d MiB USS\n' "$(cat /proc/$pid/comm)" \
        $(($(awk '/^Pss:/ {print $2}' /proc/$pid/smaps_rollup) / 1024)) "$(uss "$pid")"
    done
    if [ -n "${BENCH_SMAPS_DIR:-}" ]; then
      mkdir -p "$BENCH_SMAPS_DIR"
      for pid in $app $(descendants "$app"); do
        cp "/proc/$pid/smaps" "$BENCH_SMAPS_DIR/$(cat /proc/$pid/comm).$pid.smaps"
        python3 "$here/smaps_breakdown.py" --top 15 "$pid"
      done
    fi
  fi
  stop_program
done
sorted=$(printf '%s\n' "${ready_ms[@]}" | sort -n)
echo "exec to ready (ms), $runs runs: $(echo $sorted | tr '\n' ' ') (median $(sed -n "$(((runs + 1) / 2))p" <<<"$sorted"))"
sorted=$(printf '%s\n' "${cpu_ready_ms[@]}" | sort -n)
echo "processor time to ready, all processes (ms): $(echo $sorted | tr '\n' ' ') (median $(sed -n "$(((runs + 1) / 2))p" <<<"$sorted"))"
