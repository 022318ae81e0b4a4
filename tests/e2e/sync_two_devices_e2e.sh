#!/usr/bin/env bash
# Two real programs, each with its own home, Xvfb display, session bus and
# keyring, signed in to one account of the loopback fakes of the cloud and
# authentication services with the same sync key: a text copied on A appears
# on B, a picture copied on A arrives on B with its file, and a card deleted
# on B disappears from A. The programs pull every minute, so each step waits
# for the next pull.
# Usage: sync_two_devices_e2e.sh <tandrell-loopback> <e2e_sync_keyring_seed> [folder for screenshots]
set -euo pipefail

bin=$(realpath "$1")
seed=$(realpath "$2")
keep=${3:-${TANDRELL_E2E_SHOTS:-}}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
. "$here/lib.sh"

root=$(mktemp -d /tmp/tandrell-e2e-sync.XXXXXX)
log="$root/none"
pids=()

cleanup() {
  set +e
  for dev in a b; do
    [ -f "$root/$dev/session.pid" ] || continue
    session=$(cat "$root/$dev/session.pid")
    for pid in $(pgrep -P "$session"); do kill "$pid" 2>/dev/null; done
    [ -f "$root/$dev/keyring.pid" ] && kill "$(cat "$root/$dev/keyring.pid")" 2>/dev/null
  done
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$root"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for dev in a b; do
    echo "--- log of $dev" >&2
    cat "$root/$dev/data/com.tandrell.app/logs/tandrell.log" >&2 2>/dev/null || true
    echo "--- stderr of $dev" >&2
    tail -n 50 "$root/$dev/err.txt" >&2 2>/dev/null || true
  done
  echo "--- cloud requests" >&2
  curl -s "$cloud/__fake/requests" 2>/dev/null | head -c 4000 >&2 || true
  exit 1
}

# A step that stops the script under set -e says where.
trap 'fail "a command failed at line $LINENO"' ERR

field() { python3 -c 'import json,sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }

# A loopback fake from tests/fakes; its first output line names its address.
start_fake() {
  local name=$1
  shift
  node "$repo/tests/fakes/$name/server.mjs" "$@" >"$root/$name.json" 2>"$root/$name.err" &
  pids+=($!)
  wait_for 20 test -s "$root/$name.json" || fail "the fake $name service did not start"
  wait_for_server "$(field url <"$root/$name.json")/__fake/state" || fail "the fake $name service does not answer"
}

secret=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
anon="e2e-anon-key-$$"
start_fake cloud --secret "$secret"
start_fake auth --jwt-secret "$secret" --anon-key "$anon"
cloud=$(field url <"$root/cloud.json")
auth=$(field url <"$root/auth.json")
email="sync.e2e@example.com"
key=$(head -c 32 /dev/urandom | base64)

# A session of its own for each device, through the e-mail code.
refresh_token() {
  curl -sf -H "apikey: $anon" -H 'Content-Type: application/json' -d "{\"email\":\"$email\"}" "$auth/otp" >/dev/null
  local code
  code=$(curl -sf "$auth/__fake/otp?email=$email" | field code)
  curl -sf -H "apikey: $anon" -H 'Content-Type: application/json' \
    -d "{\"type\":\"email\",\"email\":\"$email\",\"token\":\"$code\"}" "$auth/verify" | field refresh_token
}

# Runs inside the device's session bus: an unlocked keyring holding the
# session's refresh token and the sync key, then the program.
cat >"$root/session.sh" <<'EOF'
set -eu
. "$LIB"
printf '%s' test-keyring-password |
  gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
echo $! >keyring.pid
# Seeding before the daemon owns the name would have the bus start another
# keyring, a locked one that asks for a password.
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
wait_for 30 owned || { echo "the keyring did not come up" >&2; exit 1; }
"$SEED" supabase_refresh_token <refresh.txt
"$SEED" encryption_key <key.txt
rm -f refresh.txt key.txt
exec "$BIN"
EOF

start_device() {
  local dev=$1 dir="$root/$1"
  mkdir -p "$dir"/{home,data,config,cache,runtime}
  chmod 700 "$dir" "$dir/runtime"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$dir/display" >/dev/null 2>&1 &
  pids+=($!)
  wait_for 20 test -s "$dir/display" || fail "Xvfb of $dev did not start"
  mkdir -p "$dir/data/.tandrell"
  sqlite3 "$dir/data/.tandrell/tandrell.db" \
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
     INSERT INTO settings (key, value) VALUES ('tutorial_completed', 'true');"
  (umask 077 && refresh_token >"$dir/refresh.txt" && printf '%s' "$key" >"$dir/key.txt")
  [ -s "$dir/refresh.txt" ] || fail "no session for $dev from the fake authentication service"
  (
    cd "$dir"
    export HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" \
      XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir/runtime" NO_AT_BRIDGE=1 \
      DISPLAY=":$(head -n1 "$dir/display")" SEED="$seed" BIN="$bin" LIB="$here/lib.sh" \
      TANDRELL_TEST_SYNC_API_URL="$cloud" TANDRELL_TEST_AUTH_SERVICE_URL="$auth" \
      TANDRELL_TEST_AUTH_ANON_KEY="$anon"
    exec dbus-run-session -- bash "$root/session.sh" >"$dir/out.txt" 2>"$dir/err.txt" </dev/null
  ) &
  echo $! >"$dir/session.pid"
  pids+=($!)
}

display_of() { echo ":$(head -n1 "$root/$1/display")"; }
db_of() { echo "$root/$1/data/.tandrell/tandrell.db"; }
log_of() { echo "$root/$1/data/com.tandrell.app/logs/tandrell.log"; }
# The programs write while the test reads: wait out their locks.
query() { sqlite3 -cmd ".timeout 5000" "$(db_of "$1")" "$2" 2>/dev/null; }
syncing() { grep -qF '[Sync] Engine initialized successfully' "$(log_of "$1")" 2>/dev/null; }

shot() {
  [ -n "$keep" ] || return 0
  mkdir -p "$keep"
  DISPLAY=$(display_of "$1") import -window root "$keep/$2.png"
}

start_device a
start_device b
wait_for 90 syncing a || fail "sync did not start on A"
wait_for 90 syncing b || fail "sync did not start on B"

# Another application on A copies; xclip stays in the foreground (-quiet)
# so its process is known, and serves the copy until the next owner.
copy_on_a() {
  DISPLAY=$(display_of a) xclip -quiet -selection clipboard "$@" >/dev/null 2>&1 &
  pids+=($!)
}

# --- a copy on A appears on B ---
text="synced from A $$"
printf '%s' "$text" >"$root/text.txt"
copy_on_a -i "$root/text.txt"
text_on() { [ "$(query "$1" "SELECT count(*) FROM clipboard_items WHERE content_text = '$text'")" = 1 ]; }
wait_for 20 text_on a || fail "A did not capture the copy"
start=$SECONDS
wait_for 90 text_on b || fail "the copy on A did not reach B"
echo "text reached B after $((SECONDS - start)) s"
text_id=$(query a "SELECT id FROM clipboard_items WHERE content_text = '$text'")
[ "$(query b "SELECT id FROM clipboard_items WHERE content_text = '$text'")" = "$text_id" ] ||
  fail "B holds the copy under another id"

# --- a picture arrives with its file ---
convert -size 64x48 gradient:red-blue "png:$root/picture.png"
copy_on_a -t image/png -i "$root/picture.png"
picture_on() { [ -n "$(query "$1" "SELECT id FROM clipboard_items WHERE content_type = 'image' AND image_path IS NOT NULL")" ]; }
wait_for 20 picture_on a || fail "A did not capture the picture"
pic_id=$(query a "SELECT id FROM clipboard_items WHERE content_type = 'image'")
start=$SECONDS
pic_file_on_b() {
  local path
  path=$(query b "SELECT image_path FROM clipboard_items WHERE id = '$pic_id'")
  [ -n "$path" ] && [ -s "$path" ]
}
wait_for 90 pic_file_on_b || fail "the picture did not reach B with its file"
echo "picture reached B after $((SECONDS - start)) s"
a_file=$(query a "SELECT image_path FROM clipboard_items WHERE id = '$pic_id'")
b_file=$(query b "SELECT image_path FROM clipboard_items WHERE id = '$pic_id'")
cmp -s "$a_file" "$b_file" || fail "the picture's file on B differs from A's"
case "$b_file" in "$root/b/"*) ;; *) fail "B stored the picture outside its own folders: $b_file" ;; esac

# --- a card deleted on B disappears from A ---
# The strip shows the picture first, then the text; without a window
# manager the focus follows the pointer, so it stays over the strip.
export DISPLAY=$(display_of b)
xdotool mousemove 960 1000
if visible; then
  xdotool key --clearmodifiers ctrl+b
  wait_for 10 hidden || fail "the shortcut did not hide B's window"
fi
xdotool key --clearmodifiers ctrl+b
wait_for 10 visible || fail "the shortcut did not show B's window"
strip=$(xdotool search --onlyvisible --name '^Tandrell$' | head -n1)
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$strip" ]; }
wait_for 10 focused || fail "B's window did not get the focus"
xdotool mousemove 960 1000
shot b strip-before-delete
xdotool key Escape Right Right Delete
gone_on() { [ "$(query "$1" "SELECT count(*) FROM clipboard_items WHERE id = '$text_id'")" = 0 ]; }
wait_for 10 gone_on b || fail "the Delete key did not delete the text card on B"
start=$SECONDS
wait_for 90 gone_on a || fail "the deletion on B did not reach A"
echo "deletion reached A after $((SECONDS - start)) s"
[ "$(query a "SELECT count(*) FROM clipboard_items WHERE id = '$pic_id'")" = 1 ] || fail "A lost the picture too"
shot a after-delete
echo "ok: copy A→B, picture with its file A→B, deletion B→A"
