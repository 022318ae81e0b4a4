#!/usr/bin/env bash
# The browser road of sign-in in the real program under Xvfb, against the
# loopback fakes of the authentication and cloud services: a callback link
# that no sign-in here waits for is ignored; "Continue with Google" opens the
# provider's address in the default browser (a stand-in that writes it down);
# the provider's answer comes back as a tandrell://auth-callback link handed
# over by a second start, and the waiting sign-in completes with it.
# Usage: signin_oauth_e2e.sh <path to tandrell-loopback> [folder to keep screenshots in]
set -euo pipefail

bin=$(realpath "$1")
keep=${2:-${TANDRELL_E2E_SHOTS:-}}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
. "$here/signin_lib.sh"
e2e_begin signin-oauth
db="$XDG_DATA_HOME/.tandrell/tandrell.db"
e2e_tutorial_seen

# The default browser of this home: it only writes the address down.
mkdir -p "$XDG_DATA_HOME/applications"
cat >"$root/browser.sh" <<EOS
#!/bin/sh
printf '%s\n' "\$1" >>"$root/opened.txt"
EOS
chmod +x "$root/browser.sh"
cat >"$XDG_DATA_HOME/applications/e2e-browser.desktop" <<EOS
[Desktop Entry]
Type=Application
Name=E2E Browser
Exec=$root/browser.sh %u
NoDisplay=true
MimeType=x-scheme-handler/http;x-scheme-handler/https;
EOS
printf '[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n' \
  >"$XDG_CONFIG_HOME/mimeapps.list"

signin_start
exchanges() { state | json 'j.counts["POST /token"] ?? 0'; }

# A link with a good code while nothing waits for one: no exchange.
stray=$(node -e '
  const c = require("crypto"), v = c.randomBytes(32).toString("base64url")
  process.stdout.write(c.createHash("sha256").update(v).digest("base64url"))')
code=$(curl -fsS -o /dev/null -w '%{redirect_url}' \
  "$auth/authorize?provider=google&redirect_to=https%3A%2F%2Fx.example%2Fauth-callback&code_challenge=$stray&code_challenge_method=s256" |
  sed 's/.*code=//')
"$bin" "tandrell://auth-callback?code=$code" >"$root/second1.txt" 2>&1 || fail "the second start failed"
wait_for 20 in_log 'Ignored a sign-in link' || fail "the stray link was not turned away"
[ "$(exchanges)" = 0 ] || fail "a link that no sign-in waited for was exchanged"

wait_for 30 open_login || fail "Sign In did not open the sign-in view"
y0=$((1080 - 432))
start_google() {
  [ -s "$root/opened.txt" ] && return 0
  xdotool mousemove "$formx" $((y0 + 317)) click 1
  wait_for 5 test -s "$root/opened.txt"
}
wait_for 30 start_google || fail "Continue with Google opened no browser"
authorize=$(head -n1 "$root/opened.txt")
case "$authorize" in "$auth/authorize?provider=google&"*) ;; *) fail "the browser got $authorize" ;; esac
shot oauth-waiting

# The provider signs the user in and sends the browser to the redirect page,
# which hands the code to the program as a tandrell:// link.
redirect=$(curl -fsS -o /dev/null -w '%{redirect_url}' "$authorize")
case "$redirect" in https://tandrell.example/auth-callback\?code=*) ;; *) fail "the provider answered $redirect" ;; esac
"$bin" "tandrell://auth-callback?${redirect#*\?}" >"$root/second2.txt" 2>&1 || fail "the second start failed"
exchanged() { [ "$(exchanges)" -ge 1 ]; }
wait_for 20 exchanged || fail "the callback link was not exchanged"
user=$(state | json 'j.users.find((u) => u.email === "oauth.user@example.com").id')
registered() { account 2>/dev/null | json 'j !== null && j.devices.length > 0' | grep -q true; }
wait_for 20 registered || fail "the signed-in device was not registered"
# The page moved on to the passphrase by itself.
[ -z "$keep" ] || sleep 1 # the view's animation ends before the picture; nothing else waits
shot oauth-signed-in
echo "signin oauth e2e: passed"
