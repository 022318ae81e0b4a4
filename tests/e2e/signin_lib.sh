# Shared by the sign-in end-to-end scripts, sourced after lib.sh's
# e2e_begin: the loopback fakes of the authentication and cloud services
# ($auth, $cloud), the program started with their addresses under its own
# session bus with an unlocked keyring, and helpers to read the fakes.
#
#   signin_start        fakes, keyring, program; waits for the window ($wid)
#   state               the fake authentication service's state (JSON)
#   json EXPR           reads JSON on stdin, prints EXPR of it (j is the value)
#   account             the cloud account of $user (JSON)
#   shot NAME           a screenshot into $keep when it is set
#   height_is N         the window is N pixels high
#   focus_field X Y     clicks the text field at X,Y and waits until the
#                       page has focused it

url_of() { node -e 'process.stdout.write(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).url)' "$1"; }
state() { curl -fsS "$auth/__fake/state"; }
json() { node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{const v=(0,eval)("(j)=>"+process.argv[1])(JSON.parse(s));process.stdout.write(String(v))})' "$1"; }
account() { curl -fsS "$cloud/__fake/state?user_id=$user"; }
in_log() { grep -qF -- "$1" "$log" 2>/dev/null; }
find_window() { xdotool search --onlyvisible --name '^Tandrell$' 2>/dev/null | head -n1; }
height_is() { [ "$(xwininfo -id "$wid" | awk '/Height:/ {print $2}')" = "$1" ]; }
# The web view hands the page clicks and keys in separate queues: on a loaded
# machine a click can reach the page after keys sent a second later, and
# those keys land in whatever had the focus before (the body, or the other
# field). A field the page has focused draws its focus ring, 26,44,77 in the
# dark theme, just above or below its border: the keys wait for that.
ring_near() {
  import -window root -crop "1x48+$1+$(($2 - 40))" +repage -depth 8 txt:- 2>/dev/null | awk '
    NR > 1 { c = $2; gsub(/[()]/, "", c); split(c, v, ",")
             if (v[2] - v[1] >= 10 && v[2] - v[1] <= 30 && v[3] - v[1] >= 30 && v[3] - v[1] <= 80) found = 1 }
    END { exit !found }'
}
focus_field() {
  xdotool mousemove "$1" "$2" click 1
  wait_for 5 ring_near "$1" "$2"
}
shot() {
  if [ -n "${keep:-}" ]; then
    mkdir -p "$keep"
    import -window root "$keep/signin-$1.png"
  fi
}

signin_start() {
  local fakes
  fakes="$(dirname "${BASH_SOURCE[0]}")/../fakes"
  secret=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
  anon=anon-key-for-the-e2e-test
  node "$fakes/auth/server.mjs" --secret "$secret" --anon-key "$anon" >"$root/auth.json" 2>"$root/auth.err" &
  e2e_pids+=($!)
  node "$fakes/cloud/server.mjs" --secret "$secret" >"$root/cloud.json" 2>"$root/cloud.err" &
  e2e_pids+=($!)
  wait_for 20 test -s "$root/auth.json" || fail "the fake authentication service did not start"
  wait_for 20 test -s "$root/cloud.json" || fail "the fake cloud service did not start"
  auth=$(url_of "$root/auth.json")
  cloud=$(url_of "$root/cloud.json")
  wait_for_server "$auth/__fake/state" || fail "the fake authentication service does not answer"
  wait_for_server "$cloud/__fake/state" || fail "the fake cloud service does not answer"
  export TANDRELL_TEST_AUTH_SERVICE_URL="$auth" TANDRELL_TEST_AUTH_ANON_KEY="$anon" \
    TANDRELL_TEST_SYNC_API_URL="$cloud" TANDRELL_TEST_OAUTH_REDIRECT_URL="https://tandrell.example/auth-callback"

  # The credential store with an unlocked keyring: a locked one would put a
  # password prompt on the display and hold the core's commands behind it.
  # A program started before the keyring owns its name would find no
  # Secret Service (the test's bus starts none).
  cat >"$root/session.sh" <<'SESSION'
. "$3"
printf '%s' e2e-keyring | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
echo $! >"$2/keyring.pid"
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true
}
wait_for 20 owned || { echo "the keyring did not come up" >&2; exit 1; }
exec "$1"
SESSION
  cd "$root"
  "${e2e_session[@]}" bash "$root/session.sh" "$bin" "$root" "$(dirname "${BASH_SOURCE[0]}")/lib.sh" \
    >"$root/out.txt" 2>"$root/err.txt" </dev/null &
  session_pid=$!
  wait_for 20 test -s "$root/keyring.pid" || fail "the keyring did not start"
  e2e_pids+=("$(cat "$root/keyring.pid")")

  wait_for 60 in_log '[App] Tandrell' || fail "the page did not report ready"
  wait_for 20 test -n "$(find_window)" || fail "the window is not shown after start"
  wid=$(find_window)
}

# The strip is 0.33 of 1080 pixels; its top bar ends with "Sign In" and
# "Settings", 32-pixel buttons 8 pixels apart, 20 pixels from the right edge.
# The sign-in view is 0.40 of it, its form column centred in the right part
# (1 of 2.4) of the window.
formx=$((1920 * 14 / 24 + 1920 * 10 / 24 / 2))
open_login() {
  xdotool mousemove $((1920 - 20 - 32 - 8 - 16)) $((1080 - 356 + 10 + 16)) click 1
  wait_for 5 height_is 432
}
