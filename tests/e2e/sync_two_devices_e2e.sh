#!/usr/bin/env bash
# Two real programs, each with its own home, Xvfb display, session bus and
# keyring, signed in to one account of the loopback fakes of the cloud and
# authentication services with the same sync key: a text copied on A appears
# on B, a picture copied on A arrives on B with its file, a card deleted on B
# disappears from A, a favourite marked on A while its push is on its way
# reaches B, a file copied on A takes a favourite marked on B, a pinned text
# copied again on A stays pinned and a favourite on both, and a picture over
# the 20 MiB upload limit survives "Full resync" on A with its file, while
# the texts copied on A keep their source application. The programs pull
# every minute, so each step waits for the next pull.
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
# Seeding before the daemon owns the name would find no Secret Service (the
# test's bus starts none).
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
  e2e_sqlite "$dir/data/.tandrell/tandrell.db" \
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
     INSERT INTO settings (key, value) VALUES ('tutorial_completed', 'true');"
  # A has a pinboard of its own; it reaches the account with its first item.
  if [ "$dev" = a ]; then
    e2e_sqlite "$dir/data/.tandrell/tandrell.db" \
      "CREATE TABLE IF NOT EXISTS pinboards (id TEXT PRIMARY KEY, name TEXT NOT NULL, icon TEXT,
         position INTEGER NOT NULL, created_at TEXT NOT NULL);
       INSERT INTO pinboards VALUES ('$board', 'Kept', NULL, 0, '2026-01-01T00:00:00Z');"
  fi
  (umask 077 && refresh_token >"$dir/refresh.txt" && printf '%s' "$key" >"$dir/key.txt")
  [ -s "$dir/refresh.txt" ] || fail "no session for $dev from the fake authentication service"
  (
    cd "$dir"
    export HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" \
      XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir/runtime" NO_AT_BRIDGE=1 \
      DISPLAY=":$(head -n1 "$dir/display")" SEED="$seed" BIN="$bin" LIB="$here/lib.sh" \
      TANDRELL_TEST_SYNC_API_URL="$cloud" TANDRELL_TEST_AUTH_SERVICE_URL="$auth" \
      TANDRELL_TEST_AUTH_ANON_KEY="$anon"
    exec "${e2e_session[@]}" bash "$root/session.sh" >"$dir/out.txt" 2>"$dir/err.txt" </dev/null
  ) &
  echo $! >"$dir/session.pid"
  pids+=($!)
}

display_of() { echo ":$(head -n1 "$root/$1/display")"; }
db_of() { echo "$root/$1/data/.tandrell/tandrell.db"; }
log_of() { echo "$root/$1/data/com.tandrell.app/logs/tandrell.log"; }
query() { e2e_sqlite "$(db_of "$1")" "$2" 2>/dev/null; }
syncing() { grep -qF '[Sync] Engine initialized successfully' "$(log_of "$1")" 2>/dev/null; }

shot() {
  [ -n "$keep" ] || return 0
  mkdir -p "$keep"
  DISPLAY=$(display_of "$1") import -window root "$keep/$2.png"
}

board=5b0e8f3c-6a41-4c8e-9d2b-2f7c1a9e4d10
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
# Copies a text on A and waits until A holds it; its id in $copied.
copied=""
copy_text_on_a() {
  copied_text=$1
  printf '%s' "$1" >"$root/copied.txt"
  copy_on_a -i "$root/copied.txt"
  wait_for 20 text_held_on_a || fail "A did not capture the text \"$1\""
}
text_held_on_a() {
  copied=$(query a "SELECT id FROM clipboard_items WHERE content_text = '$copied_text'")
  [ -n "$copied" ]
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

# Shows a device's strip with the focus in it and the pointer over it.
show_strip() {
  export DISPLAY=$(display_of "$1")
  xdotool mousemove 960 1000
  if ! visible; then
    xdotool key --clearmodifiers ctrl+b
    wait_for 10 visible || fail "the shortcut did not show the window of $1"
  fi
  strip=$(xdotool search --onlyvisible --name '^Tandrell$' | head -n1)
  wait_for 10 focused || fail "the window of $1 did not get the focus"
  xdotool mousemove 960 1000
}
push_requests() { curl -s "$cloud/__fake/requests" | grep -o '"path":"/api/sync/push"' | wc -l; }
favourite_on() { [ "$(query "$1" "SELECT is_favorite FROM clipboard_items WHERE id = '$2'")" = 1 ]; }
# Ctrl+D on the newest card of a device's history, the item of the given id.
mark_newest_favourite() {
  show_strip "$1"
  xdotool key Escape Right ctrl+d
  wait_for 5 favourite_on "$1" "$2" || fail "Ctrl+D did not mark the newest card on $1 as a favourite"
}

# --- a favourite marked on A while its push is on its way reaches B ---
# The service holds the next push for a few seconds; the favourite is marked
# in that time.
pushes_before=$(push_requests)
curl -sf -H 'Content-Type: application/json' \
  -d '{"method":"POST","path":"/api/sync/push","delay_ms":6000,"times":1}' "$cloud/__fake/fail" >/dev/null
copy_text_on_a "marked while pushing $$"
fav_id=$copied
push_sent() { [ "$(push_requests)" -gt "$pushes_before" ]; }
wait_for 20 push_sent || fail "A did not push the new text"
mark_newest_favourite a "$fav_id"
start=$SECONDS
wait_for 100 favourite_on b "$fav_id" || fail "the favourite marked on A during its push did not reach B"
echo "favourite reached B after $((SECONDS - start)) s"

# --- a file copied on A takes a favourite marked on B; a pinned text copied
# again on A keeps its pinboard and favourite on both ---
# A file copied here names its own path, which the core takes from no other
# device; a text copied again while pinned is the same item on the service.
printf 'report %s' $$ >"$root/report.txt"
printf 'copy\nfile://%s' "$root/report.txt" >"$root/report.list"
copy_on_a -t x-special/gnome-copied-files -i "$root/report.list"
file_id=""
file_captured() {
  file_id=$(query a "SELECT id FROM clipboard_items WHERE content_type = 'documents' AND image_path IS NOT NULL")
  [ -n "$file_id" ]
}
wait_for 20 file_captured || fail "A did not capture the copied file"
pinned="pinned on A $$"
copy_text_on_a "$pinned"
pin_id=$copied
mark_newest_favourite a "$pin_id"
pinned_on() {
  [ "$(query "$1" "SELECT count(*) FROM clipboard_items WHERE id = '$pin_id' AND is_favorite = 1 AND pinboard_id = '$board'")" = 1 ]
}
# Dragged from its place onto the tab of the pinboard once the drag has
# begun: the pointer rests, then crosses the tab as in e2e_drop_on_tab (two
# quick moves as the drag began missed the tab in every try on a fast
# machine). The drop itself is e2e_drop_on_tab's to prove: here it only puts
# the text on the pinboard, and on a busy machine the page may take the
# release before the drag reached the tab, so a drop that did not land is
# made again (a late landing first counts).
drop_on_pinboard_tab() {
  pinned_on a && return 0
  pull_first_card_to_tabs || { shot a no-drag; xdotool mouseup 1; fail "the drag of the newest card did not begin on A"; }
  holds_for 1 visible || { xdotool mouseup 1; fail "the window of A hid while the pointer rested over the tab"; }
  drag_across_tab
  holds_for 0.5 visible || { xdotool mouseup 1; fail "the window of A hid while the pointer moved over the tab"; }
  xdotool mouseup 1
  wait_for 10 pinned_on a
}
wait_for 60 drop_on_pinboard_tab || { shot a missed-drop; fail "the text dropped on the pinboard's tab did not land on it on A"; }
file_on_b() {
  [ -n "$(query b "SELECT image_path FROM clipboard_items WHERE id = '$file_id' AND image_path IS NOT NULL")" ]
}
# A push may take the text before it is pinned; a later one moves it.
both_on_b() { file_on_b && pinned_on b; }
start=$SECONDS
wait_for 150 both_on_b || fail "the file copied on A, or the pinned favourite, did not reach B"
echo "file and pinned text reached B after $((SECONDS - start)) s"

# The text copied again: the capture keeps the pinned item and adds a copy
# to the history, which the service takes for the pinned one.
pushes_before=$(push_requests)
printf '%s' "$pinned" >"$root/again.txt"
copy_on_a -i "$root/again.txt"
copy_settled() {
  [ "$(push_requests)" -gt "$pushes_before" ] &&
    [ "$(query a "SELECT count(*) FROM clipboard_items WHERE content_text = '$pinned'")" = 1 ]
}
wait_for 30 copy_settled || fail "A did not push the pinned text copied again"
pinned_on a || fail "copying the pinned text again took its pinboard or favourite on A (pinned $pin_id): $(query a "SELECT id, is_favorite, pinboard_id, sync_status FROM clipboard_items WHERE content_text = '$pinned'")"
# The pinned item goes up again after the copy's push.
repushed() { [ "$(push_requests)" -gt $((pushes_before + 1)) ]; }
wait_for 30 repushed || fail "A did not push the pinned text again"
pulls_on_b=$(grep -cF '[Sync] Pull complete' "$(log_of b)")
# A pull of B that began before the second push ended may still bring the
# copy's fields: the one after it brings the pinned item's.
pinned_after_pull() { [ "$(grep -cF '[Sync] Pull complete' "$(log_of b)")" -gt "$pulls_on_b" ] && pinned_on b; }

# The pulled pinned text was also put at the head of B's history as shown;
# showing the pinboard and then the history again reads the history anew,
# newest first: the file's card.
show_strip b
xdotool key ctrl+1
input_gap 0.5
xdotool key ctrl+0
input_gap 0.5
mark_newest_favourite b "$file_id"
start=$SECONDS
wait_for 100 favourite_on a "$file_id" || fail "the favourite marked on B did not reach the file copied on A"
echo "favourite of the file reached A after $((SECONDS - start)) s"
wait_for 150 pinned_after_pull || fail "copying the pinned text again on A took its pinboard or favourite on B"

# --- a picture over the upload limit survives "Full resync" on A ---
# Noise does not compress: the PNG is over 20 MiB, so only its record goes to
# the account and the file exists on A alone.
convert -size 2800x2800 xc:white -depth 8 +noise Random "PNG24:$root/big.png"
[ "$(stat -c %s "$root/big.png")" -gt $((20 * 1024 * 1024)) ] || fail "the test picture is not over 20 MiB"
copy_on_a -t image/png -i "$root/big.png"
big_on_a() {
  [ -n "$(query a "SELECT id FROM clipboard_items WHERE content_type = 'image' AND file_size > 20971520")" ]
}
wait_for 60 big_on_a || fail "A did not capture the picture over 20 MiB"
big_id=$(query a "SELECT id FROM clipboard_items WHERE content_type = 'image' AND file_size > 20971520")
big_file=$(query a "SELECT image_path FROM clipboard_items WHERE id = '$big_id'")
big_synced() { [ "$(query a "SELECT sync_status FROM clipboard_items WHERE id = '$big_id'")" = synced ]; }
wait_for 30 big_synced || fail "A did not send the record of the big picture"
cp "$big_file" "$root/big-before"

full_pulls() { curl -s "$cloud/__fake/requests" | grep -o '"since":"0"' | wc -l; }
fav_row=$(query a "SELECT rowid FROM clipboard_items WHERE id = '$fav_id'")
fav_source=$(query a "SELECT source_app FROM clipboard_items WHERE id = '$fav_id'")
[ -n "$fav_source" ] || fail "A holds no source application for the text it copied"
pulls_before=$(full_pulls)
pulls_done_on_a=$(grep -cF '[Sync] Pull complete' "$(log_of a)")
show_strip a
# The settings button at the right end of the top bar (the strip's window
# starts at y 724), then the Account tab and its "Full resync", the blue link
# at the right end of the "Last synced" row of the 640-pixel column in the
# middle; the view slides up, so each click is tried again until what it
# opens is there. Rows above the link come and go with the account's state
# (an error kept from a pull that failed when sync started, a keyring that is
# slow to answer, a session refresh that failed): the link is found by its
# colour, in the 16 pixels where "Fu" lies, left of any "On" switch.
SETTINGS_X=1892 SETTINGS_Y=748
ACCOUNT_TAB_X=926 ACCOUNT_TAB_Y=25
RESYNC_X=1241 LINK_X=1209 LINK_TOP=60
settings_open() { [ "$(xwininfo -id "$strip" | awk '/Height:/ {print $2}')" = 432 ]; }
open_settings() {
  xdotool mousemove "$SETTINGS_X" "$SETTINGS_Y" click 1
  wait_for 3 settings_open
}
wait_for 30 open_settings || fail "the settings button did not open the settings on A"
y0=$((1080 - 432))
full_pull_seen() { [ "$(full_pulls)" -gt "$pulls_before" ]; }
resync_y=""
link_shown() {
  local top
  top=$(import -window root -crop "16x360+$LINK_X+$((y0 + LINK_TOP))" +repage -depth 8 txt:- 2>/dev/null | awk '
    NR > 1 { split($1, p, /[,:]/); c = $2; gsub(/[()]/, "", c); split(c, v, ",")
             if (v[3] - v[1] >= 80 && v[3] >= 120 && (top == "" || p[2] + 0 < top)) top = p[2] + 0 }
    END { if (top == "") exit 1; print top }') || return 1
  resync_y=$((y0 + LINK_TOP + top + 5))
}
resync() {
  xdotool mousemove "$ACCOUNT_TAB_X" $((y0 + ACCOUNT_TAB_Y)) click 1
  wait_for 5 link_shown || return 1
  xdotool mousemove "$RESYNC_X" "$resync_y" click 1
  wait_for 15 full_pull_seen
}
shot a account-tab
wait_for 40 resync || fail "\"Full resync\" did not start a full pull on A"
big_kept() {
  [ "$(query a "SELECT image_path FROM clipboard_items WHERE id = '$big_id'")" = "$big_file" ] &&
    cmp -s "$big_file" "$root/big-before"
}
# A's copy stays through the full resync's pull, which settles it with the
# account's: the text keeps its row, and is still A's own copy, from the same
# application.
fav_kept() {
  [ "$(grep -cF '[Sync] Pull complete' "$(log_of a)")" -gt "$pulls_done_on_a" ] &&
    [ "$(query a "SELECT rowid FROM clipboard_items WHERE id = '$fav_id'")" = "$fav_row" ]
}
wait_for 60 fav_kept || fail "the full resync did not keep A's synced text"
big_kept || fail "the picture over 20 MiB did not survive the full resync on A"
[ "$(query a "SELECT count(*) FROM clipboard_items WHERE id = '$fav_id' AND device_id IS NULL
              AND source_app = '$fav_source'")" = 1 ] ||
  fail "the full resync took the source application of the text copied on A, or made it another device's"
shot a after-resync
echo "ok: copy A→B, picture with its file A→B, deletion B→A, favourite during a push A→B, favourite B→A on a file copied on A," \
  "a pinned text copied again stays pinned, big picture and sources kept by a full resync"
