#!/usr/bin/env bash
# The core host, the UI tests' stand-in for the program, started on a history
# that a running host holds, from another runtime folder: it hands over and
# ends without the start's clean-up, so a file the running host recorded
# ahead of its row stays.
# Usage: core_host_history_test.sh <path to tandrell-core-host>
set -euo pipefail

host=$(realpath "$1")
. "$(dirname "$0")/../e2e/lib.sh"
root=$(mktemp -d /tmp/tandrell-core-host-history.XXXXXX)
host_pids=()
cleanup() {
  set +e
  exec 3>&-
  for pid in "${host_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${host_pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root"/{home,data,config,cache}
mkdir -m 700 "$root/run1" "$root/run2"
export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
  XDG_CACHE_HOME="$root/cache"
log="$XDG_DATA_HOME/com.tandrell.app/logs/tandrell.log"
db="$XDG_DATA_HOME/.tandrell/tandrell.db"
images="$XDG_DATA_HOME/.tandrell/images"

# The running host, its input held open here.
mkfifo "$root/in"
XDG_RUNTIME_DIR="$root/run1" "$host" <"$root/in" >"$root/running.out" 2>"$root/running.err" &
host_pids+=($!)
exec 3>"$root/in"
echo '{"id": 1, "command": "get_setting", "args": {"key": "theme"}}' >&3
wait_for 30 grep -q '"id":1' "$root/running.out" || fail "the running host did not answer"

printf 'half a copy' >"$images/copy-in-progress.bin"
e2e_sqlite "$db" "INSERT INTO stored_files (name) VALUES ('copy-in-progress.bin');"

XDG_RUNTIME_DIR="$root/run2" "$host" </dev/null >"$root/later.out" 2>"$root/later.err" &
later=$!
host_pids+=("$later")
wait_for 30 sh -c "! kill -0 $later 2>/dev/null" || fail "the later host went on running"
code=0
wait "$later" || code=$?
[ "$(cat "$images/copy-in-progress.bin" 2>/dev/null)" = 'half a copy' ] ||
  fail "the later host removed the running host's file"
[ "$code" -eq 0 ] || fail "the later host ended with $code: $(cat "$root/later.err")"

exec 3>&-
wait_for 30 sh -c "! kill -0 ${host_pids[0]} 2>/dev/null" || fail "the running host did not quit"
echo "ok: a later core host on a held history handed over and removed nothing"
