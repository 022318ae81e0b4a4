#!/usr/bin/env bash
# Sign-in in the real program under Xvfb, against the loopback fakes of the
# authentication and cloud services: the top bar's "Sign In", an e-mail code,
# a new encryption passphrase and the first sync; the account then holds the
# key check value and this device, and no token is left in the page's web
# storage on disk.
# Usage: signin_e2e.sh <path to tandrell-loopback> [folder to keep screenshots in]
set -euo pipefail

bin=$(realpath "$1")
keep=${2:-${TANDRELL_E2E_SHOTS:-}}
here=$(cd "$(dirname "$0")" && pwd)
fakes="$here/../fakes"
. "$here/lib.sh"
e2e_begin signin
db="$XDG_DATA_HOME/.tandrell/tandrell.db"
webstore="$XDG_DATA_HOME/com.tandrell.app/webview"
e2e_tutorial_seen

secret=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
anon=anon-key-for-the-e2e-test
node "$fakes/auth/server.mjs" --secret "$secret" --anon-key "$anon" >"$root/auth.json" 2>"$root/auth.err" &
e2e_pids+=($!)
node "$fakes/cloud/server.mjs" --secret "$secret" >"$root/cloud.json" 2>"$root/cloud.err" &
e2e_pids+=($!)
wait_for 20 test -s "$root/auth.json" || fail "the fake authentication service did not start"
wait_for 20 test -s "$root/cloud.json" || fail "the fake cloud service did not start"
url_of() { node -e 'process.stdout.write(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).url)' "$1"; }
auth=$(url_of "$root/auth.json")
cloud=$(url_of "$root/cloud.json")

export TANDRELL_TEST_AUTH_SERVICE_URL="$auth" TANDRELL_TEST_AUTH_ANON_KEY="$anon" \
  TANDRELL_TEST_SYNC_API_URL="$cloud" TANDRELL_TEST_OAUTH_REDIRECT_URL="https://tandrell.example/auth-callback"
# The credential store with an unlocked keyring: a locked one would put a
# password prompt on the display and hold the core's commands behind it.
cat >"$root/session.sh" <<'SESSION'
printf '%s' e2e-keyring | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
echo $! >"$2/keyring.pid"
for _ in $(seq 200); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
  sleep 0.1
done
exec "$1"
SESSION
cd "$root"
dbus-run-session -- bash "$root/session.sh" "$bin" "$root" >"$root/out.txt" 2>"$root/err.txt" </dev/null &
session_pid=$!
wait_for 20 test -s "$root/keyring.pid" || fail "the keyring did not start"
e2e_pids+=("$(cat "$root/keyring.pid")")

in_log() { grep -qF -- "$1" "$log" 2>/dev/null; }
wait_for 60 in_log '[App] Tandrell' || fail "the page did not report ready"
find_window() { xdotool search --onlyvisible --name '^Tandrell$' 2>/dev/null | head -n1; }
wait_for 20 test -n "$(find_window)" || fail "the window is not shown after start"
wid=$(find_window)
height_is() { [ "$(xwininfo -id "$wid" | awk '/Height:/ {print $2}')" = "$1" ]; }
shot() {
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    import -window root "$keep/signin-$1.png"
  fi
}
state() { curl -fsS "$auth/__fake/state"; }
json() { node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const v=(0,eval)("(j)=>"+process.argv[1])(JSON.parse(s));process.stdout.write(String(v))})' "$1"; }

# The strip is 0.33 of 1080 pixels; its top bar ends with "Sign In" and
# "Settings", 32-pixel buttons 8 pixels apart, 20 pixels from the right edge.
y0=$((1080 - 356))
shot strip
open_login() {
  xdotool mousemove $((1920 - 20 - 32 - 8 - 16)) $((y0 + 10 + 16)) click 1
  wait_for 5 height_is 432
}
wait_for 30 open_login || fail "Sign In did not open the sign-in view"
y0=$((1080 - 432))

# The form column is centred in the right part (1 of 2.4) of the window.
formx=$((1920 * 14 / 24 + 1920 * 10 / 24 / 2))
sent() { [ "$(state | json 'j.counts["POST /otp"] ?? 0')" -ge 1 ]; }
send_code() {
  sent && return 0
  xdotool mousemove "$formx" $((y0 + 170)) click 1
  sleep 0.3
  xdotool key ctrl+a
  xdotool type --delay 20 'ann@example.com'
  xdotool key Return
  wait_for 5 sent
}
wait_for 60 send_code || fail "no code was asked for"
shot code
code=$(curl -fsS "$auth/__fake/otp?email=ann@example.com" | json 'j.code')
verified() { [ "$(state | json 'j.counts["POST /verify"] ?? 0')" -ge 1 ]; }
enter_code() {
  verified && return 0
  xdotool mousemove "$formx" $((y0 + 255)) click 1
  sleep 0.3
  xdotool type --delay 20 "$code"
  xdotool key Return
  wait_for 5 verified
}
wait_for 30 enter_code || fail "the code was not verified"

# The passphrase step: new-key mode asks twice, side by side.
user=$(state | json 'j.users[0].id')
account() { curl -fsS "$cloud/__fake/state?user_id=$user"; }
keyed() { account 2>/dev/null | json 'j !== null && j.keyHash !== null' | grep -q true; }
sleep 1
shot passphrase
set_passphrase() {
  keyed && return 0
  xdotool mousemove 1050 $((y0 + 160)) click 1
  sleep 0.2
  xdotool key ctrl+a
  xdotool type --delay 40 'CorrectHorse42'
  xdotool mousemove 1205 $((y0 + 160)) click 1
  sleep 0.2
  xdotool key ctrl+a
  xdotool type --delay 40 'CorrectHorse42'
  shot passphrase-typed
  xdotool key Return
  wait_for 15 keyed
}
wait_for 60 set_passphrase || { shot passphrase-failed; fail "the key was not set up on the account: $(account)"; }
shot syncing
wait_for 30 height_is 356 || fail "the sign-in view did not close after the first sync"
[ -z "$keep" ] || sleep 1 # the view slides away before the picture
shot synced

# Nothing of the session in the page's storage on disk; WebKit keeps web
# storage values as UTF-16, so both encodings are looked for.
in_webstore() {
  node -e '
    const fs = require("fs"), path = require("path")
    const [dir, ...texts] = process.argv.slice(1)
    const needles = texts.flatMap((t) => [Buffer.from(t, "utf8"), Buffer.from(t, "utf16le")])
    const walk = (d) => fs.readdirSync(d, { withFileTypes: true }).flatMap((e) =>
      e.isDirectory() ? walk(path.join(d, e.name)) : e.isFile() ? [path.join(d, e.name)] : [])
    const hit = walk(dir).find((f) => { const b = fs.readFileSync(f); return needles.some((n) => b.includes(n)) })
    if (hit) { console.log(hit); process.exit(0) }
    process.exit(1)' "$webstore" "$@"
}
[ -d "$webstore" ] || fail "the page's web storage folder is missing"
# shellcheck disable=SC2046
if in_webstore $(state | json 'j.refreshTokens.join(" ")'); then fail "a refresh token is in web storage"; fi
if in_webstore 'tandrell_auth_' '"access_token"' 'eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9'; then fail "the session is in web storage"; fi
[ "$(account | json 'j.devices.length')" = 1 ] || fail "this device is not registered with the account"
echo "signin e2e: passed"
