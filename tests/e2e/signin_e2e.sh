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
. "$here/lib.sh"
. "$here/signin_lib.sh"
e2e_begin signin
db="$XDG_DATA_HOME/.tandrell/tandrell.db"
webstore="$XDG_DATA_HOME/com.tandrell.app/webview"
e2e_tutorial_seen

signin_start
shot strip
wait_for 30 open_login || fail "Sign In did not open the sign-in view"
y0=$((1080 - 432))

# A key lost on a loaded machine makes a wrong address or code: each step
# counts only when the service accepted it, and is typed again otherwise.
sent() { [ "$(curl -fsS "$auth/__fake/otp?email=ann@example.com" | json 'j.code !== null')" = true ]; }
send_code() {
  sent && return 0
  focus_field "$formx" $((y0 + 170)) || return 1
  xdotool key ctrl+a
  xdotool type --delay 20 'ann@example.com'
  xdotool key Return
  wait_for 5 sent
}
wait_for 60 send_code || fail "no code was asked for"
shot code
verified() { [ "$(state | json 'j.refreshTokens.length')" -ge 1 ]; }
# The code is read for each try: a send typed again while the first was on
# its way replaces the code the service holds.
enter_code() {
  verified && return 0
  code=$(curl -fsS "$auth/__fake/otp?email=ann@example.com" | json 'j.code')
  focus_field "$formx" $((y0 + 255)) || return 1
  xdotool key ctrl+a
  xdotool type --delay 20 "$code"
  xdotool key Return
  wait_for 5 verified
}
wait_for 30 enter_code || fail "the code was not verified"

# The passphrase step: new-key mode asks twice, side by side. Only the
# first field is clicked: Tab takes the keys on to the second, so no click
# can overtake the first field's keys while the page still reads them.
user=$(state | json 'j.users[0].id')
keyed() { account 2>/dev/null | json 'j !== null && j.keyHash !== null' | grep -q true; }
registered() { account 2>/dev/null | json 'j !== null && j.devices.length > 0' | grep -q true; }
wait_for 20 registered || fail "the device was not registered"
shot passphrase
set_passphrase() {
  keyed && return 0
  focus_field 1050 $((y0 + 160)) || return 1
  xdotool key ctrl+a
  xdotool type --delay 40 'CorrectHorse42'
  xdotool key Tab ctrl+a
  xdotool type --delay 40 'CorrectHorse42'
  xdotool key Return
  wait_for 15 keyed
}
wait_for 60 set_passphrase || { shot passphrase-failed; fail "the key was not set up on the account: $(account)"; }
shot syncing
wait_for 30 height_is 356 || fail "the sign-in view did not close after the first sync"
[ -z "$keep" ] || sleep 1 # the view slides away before the picture; nothing else waits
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
