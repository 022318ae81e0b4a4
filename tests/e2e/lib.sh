# Shared by the end-to-end scripts, sourced by each: a private root folder
# with its own HOME and XDG folders, its own Xvfb, the program under its own
# session bus, and a clean-up that stops everything it started by PID.
#
#   e2e_begin NAME [ARGS]    root folder, XDG folders, Xvfb ($DISPLAY) with
#                            more ARGS of its own, $log
#   e2e_pids+=(PID)          more processes to stop at the end
#   e2e_start_program ARGS   starts "$bin" with ARGS on a session bus of its own
#   "${e2e_session[@]}" CMD  runs CMD on a session bus of its own, which
#                            starts no installed service
#   e2e_tutorial_seen        the history at $db says the tutorial was completed
#   wait_for SECONDS CMD...  polls CMD until it succeeds or the time is up;
#                            SECONDS (a fraction allowed) is the limit on a
#                            quiet machine, stretched by the load (load_factor)
#   holds_for SECONDS CMD... CMD keeps succeeding for SECONDS, stretched alike:
#                            for what must not happen
#   wait_for_server URL [SECONDS]  a request to URL gets a success answer
#   scaled SECONDS           SECONDS stretched by the load now, whole seconds
#   e2e_sqlite DB SQL...     the sqlite3 CLI on DB, waiting out the program's
#                            locks instead of failing on them
#   input_gap SECONDS        between a click and the keys meant for what it focused
#   menu_open / menu_closed  a popup menu (the tray's) is (not) mapped
#   fail TEXT                prints TEXT, the log and the program's output; exits 1
#   visible / hidden         a window named Tandrell is (not) viewable
#   lines_with TEXT          how many lines of the log hold TEXT
#   more_lines_with TEXT N   more than N lines of the log hold TEXT
#   stop_program             stops the program and waits for its session to end
#   e2e_window_manager       starts $TANDRELL_E2E_WM (e.g. openbox) when it is set
#   e2e_focus WINDOW         gives WINDOW the focus the way a user's click does
#   e2e_busy N SECONDS       N busy loops, each ending after SECONDS at most
#   e2e_idle                 stops the busy loops

xvfb_pid=""
session_pid=""
e2e_pids=()

# The standard session bus starts whatever the machine has installed as soon
# as a name of it is called (GVfs and its volume monitors, a file manager,
# the accessibility bus, dconf): those would run beside the program, answer
# in place of the test's own stand-ins, outlive the test and keep its output
# open. The test's bus starts nothing; what the test needs, it starts itself.
e2e_session=(dbus-run-session
  "--config-file=$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)/session-bus.conf" --)

# The program, whatever its file is called, and not its session bus:
# dbus-run-session stops the bus itself once the program has ended.
stop_session_program() {
  local pid
  for pid in $(pgrep -P "$session_pid"); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = dbus-daemon ] || kill "$pid" 2>/dev/null
  done
}

e2e_cleanup() {
  set +e
  for pid in "${e2e_pids[@]}"; do kill "$pid" 2>/dev/null; done
  if [ -n "$session_pid" ]; then
    stop_session_program
    # Killed itself, dbus-run-session would leave its bus and the program
    # running: what did not stop is killed under it, and it ends by itself.
    if ! wait_for 5 session_ended; then
      for pid in $(pgrep -P "$session_pid"); do kill -9 "$pid" 2>/dev/null; done
    fi
    wait "$session_pid" 2>/dev/null
  fi
  for pid in "${e2e_pids[@]}"; do wait "$pid" 2>/dev/null; done
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  [ -n "${root:-}" ] && rm -rf "$root"
}

fail() {
  echo "FAIL: $*" >&2
  echo "--- log" >&2
  cat "$log" >&2 2>/dev/null || true
  echo "--- stdout/stderr" >&2
  cat "$root/out.txt" "$root/err.txt" >&2 2>/dev/null || true
  exit 1
}

# A machine busy with other builds and tests runs every step here slower, and
# a limit that holds on a quiet machine fails there. Each limit is stretched by
# 1 + the load per core this run may use (an affinity mask counts), taking the
# busier of the last minute's average and the threads running right now (the
# average trails a load that has just begun), in hundredths in $load_factor,
# at most 10 times.
e2e_cores=$(nproc 2>/dev/null || echo 1)
load_factor=100
e2e_load() {
  local avg running
  read -r avg _ _ running _ </proc/loadavg
  running=${running%/*}
  avg=$((10#${avg//[!0-9]/}))
  [ "$avg" -ge $((running * 100)) ] || avg=$((running * 100))
  load_factor=$((100 + avg / e2e_cores))
  [ "$load_factor" -le 1000 ] || load_factor=1000
}

# Milliseconds of a time in seconds with an optional fraction ("0.5"), into
# $e2e_ms; and the clock in milliseconds, into $e2e_now.
e2e_to_ms() {
  local whole=${1%%.*} frac=000
  [[ $1 != *.* ]] || frac="${1#*.}000"
  e2e_ms=$((10#${whole:-0} * 1000 + 10#${frac:0:3}))
}
e2e_clock() {
  local t=${EPOCHREALTIME//[!0-9]/}
  e2e_now=$((10#$t / 1000))
}

# Polls CMD until it succeeds (0) or the stretched limit has passed (1). The
# busiest moment of the wait sets the stretch. Its variables carry a prefix:
# CMD sees them (bash scopes dynamically) and must not take them for its own.
wait_for() {
  local _wf_start _wf_limit _wf_factor=100
  e2e_to_ms "$1"
  _wf_limit=$e2e_ms
  shift
  e2e_clock
  _wf_start=$e2e_now
  until "$@"; do
    e2e_load
    [ "$load_factor" -le "$_wf_factor" ] || _wf_factor=$load_factor
    e2e_clock
    [ $(((e2e_now - _wf_start) * 100)) -lt $((_wf_limit * _wf_factor)) ] || return 1
    sleep 0.1
  done
}

# CMD succeeds on every poll for the stretched time (0), or fails once (1):
# time for a wrong step to show, longer on a busy machine.
holds_for() {
  local _hf_start _hf_limit _hf_factor=100
  e2e_to_ms "$1"
  _hf_limit=$e2e_ms
  shift
  e2e_clock
  _hf_start=$e2e_now
  while "$@"; do
    e2e_load
    [ "$load_factor" -le "$_hf_factor" ] || _hf_factor=$load_factor
    e2e_clock
    [ $(((e2e_now - _hf_start) * 100)) -lt $((_hf_limit * _hf_factor)) ] || return 0
    sleep 0.1
  done
  return 1
}

scaled() {
  e2e_load
  e2e_to_ms "$1"
  echo $(((e2e_ms * load_factor / 100 + 999) / 1000))
}

# The program writes its history while a test reads it, and the CLI has no
# busy timeout of its own: a read that met a write failed at once with
# "database is locked". Every script reads and writes a history through this.
e2e_sqlite() { sqlite3 -cmd ".timeout $(scaled 10)000" "$@"; }

# The web view hands the page mouse and key events in separate queues, so
# keys sent right after a click can overtake it. Nothing outside the page
# shows when the click has been handled: the keys wait the stretched time,
# and the step that sends them checks its outcome and tries again.
input_gap() { sleep "$(scaled_fraction "$1")"; }
scaled_fraction() {
  e2e_load
  e2e_to_ms "$1"
  e2e_ms=$((e2e_ms * load_factor / 100))
  printf '%d.%03d\n' $((e2e_ms / 1000)) $((e2e_ms % 1000))
}

# A mapped top-level window of the given type (POPUP_MENU, TOOLTIP, ...).
type_shown() {
  local w
  for w in $(xwininfo -root -children 2>/dev/null | grep -o '^ *0x[0-9a-f]*'); do
    xwininfo -id "$w" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q "_NET_WM_WINDOW_TYPE_$1" && return 0
  done
  return 1
}

# The tray menu: a mapped popup-menu window. GTK takes the keyboard before it
# maps the menu, so once it is seen, keys reach its entries.
menu_open() { type_shown POPUP_MENU; }
menu_closed() { ! menu_open; }
# A drag of the web view has begun: GTK maps the drag's picture. The page
# begins it once it has taken the pull, which on a busy machine may come
# after the pointer has already stopped over the drop target, and moves made
# before then reach no drop target.
drag_begun() { type_shown DND; }
# Presses on the strip's first card (its middle near (170, 910); the strip is
# 356 pixels high at the bottom of the 1080-pixel screen) and pulls it up to
# the tab row at (154, 750), then waits for the drag to begin. Fails with the
# button still down.
pull_first_card_to_tabs() {
  xdotool mousemove 170 910 mousedown 1
  local step
  for step in $(seq 1 16); do xdotool mousemove $((170 - step)) $((910 - step * 10)); done
  wait_for 20 drag_begun
}
# Moves a begun drag across the pinboard's tab (x 152 to 162 on the row at
# y = 750) in small steps a tenth of a second apart, as a hand does: the web
# view takes each position of a drag in turn and answers it before the next,
# and the drop lands only where its last answer was. Two quick moves and then
# a still pointer left it short of the tab in about half the runs on a fast
# machine.
drag_across_tab() {
  local dx
  for dx in 1 2 3 4 5 6; do
    xdotool mousemove $((150 + dx * 2)) 750
    sleep 0.1
  done
}

# A helper server is up once it answers a request, not once its process has
# started or written its address: each try may take as long as the load makes it.
server_answers() { curl -fsS -o /dev/null --max-time "$(scaled 2)" "$1" 2>/dev/null; }
wait_for_server() { wait_for "${2:-20}" server_answers "$1"; }

e2e_begin() {
  root=$(mktemp -d "/tmp/tandrell-e2e-$1.XXXXXX")
  shift
  trap e2e_cleanup EXIT
  mkdir -p "$root"/{home,data,config,cache,runtime}
  chmod 700 "$root/runtime"

  # Xvfb picks a free display itself and writes its number to the file.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset "$@" 3>"$root/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  wait_for 20 test -s "$root/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$root/display")"

  export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
    XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" NO_AT_BRIDGE=1
  log="$XDG_DATA_HOME/com.tandrell.app/logs/tandrell.log"
}

e2e_start_program() {
  cd "$root"
  "${e2e_session[@]}" "$bin" "$@" >"$root/out.txt" 2>"$root/err.txt" </dev/null &
  session_pid=$!
}

# A user who has seen the tutorial: the strip, not the tutorial, is shown.
e2e_tutorial_seen() {
  mkdir -p "$(dirname "$db")"
  e2e_sqlite "$db" "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
                 INSERT INTO settings (key, value) VALUES ('tutorial_completed', 'true');"
}

visible() { [ -n "$(xdotool search --onlyvisible --name '^Tandrell$' 2>/dev/null | head -n1)" ]; }
hidden() { ! visible; }

lines_with() {
  local n
  n=$(grep -cF "$1" "$log" 2>/dev/null) || true
  echo "${n:-0}"
}
more_lines_with() { [ "$(lines_with "$1")" -gt "$2" ]; }

session_ended() { ! kill -0 "$session_pid" 2>/dev/null; }
stop_program() {
  stop_session_program
  wait_for 20 session_ended || fail "the program did not stop"
  wait "$session_pid" 2>/dev/null || true
  session_pid=""
}

# A window manager, as every user runs one: it stacks, places and focuses
# windows, and hands the focus back when one is hidden. Without
# TANDRELL_E2E_WM the test runs on the bare server, where the focus follows
# the pointer.
e2e_window_manager() {
  [ -n "${TANDRELL_E2E_WM:-}" ] || return 0
  command -v "$TANDRELL_E2E_WM" >/dev/null || fail "no window manager $TANDRELL_E2E_WM (scripts/setup installs it)"
  "$TANDRELL_E2E_WM" >"$root/wm.txt" 2>&1 &
  e2e_pids+=($!)
  wait_for 20 e2e_wm_running || fail "the window manager $TANDRELL_E2E_WM did not start"
}
e2e_wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# A window manager decides itself who gets the focus and refuses a bare
# request; it is asked through _NET_ACTIVE_WINDOW, as a pager would.
e2e_focus() {
  if e2e_wm_running; then
    xdotool windowactivate --sync "$1" 2>/dev/null
  else
    xdotool windowfocus --sync "$1"
  fi
}

# Busy loops, as the other programs of a loaded machine. Each ends on its own
# after SECONDS should the clean-up never run.
busy_pids=()
e2e_busy() {
  local i
  for i in $(seq 1 "$1"); do
    timeout "$2" sh -c 'while :; do :; done' &
    busy_pids+=($!)
    e2e_pids+=($!)
  done
}
e2e_idle() {
  local pid
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy_pids=()
}
