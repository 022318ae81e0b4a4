#!/usr/bin/env bash
# The program updates itself, on the real program under its own Xvfb. A copy
# of the test build is installed in a folder of its own and pointed at a
# loopback update server offering the same program built with the next
# version, signed with a key made here by minisign. The check at start finds
# it; "Install & Relaunch" in the dialog puts it in place of the program file
# (mode kept) and starts it, and the new process reports the new version.
# Then, from a fresh install: "Later" leaves the banner, whose "Install"
# does the same. Quitting with the update not installed leaves no package
# beside the program. Finally a package changed after signing is refused: the
# running program and its file stay as they were.
# Usage: self_update_e2e.sh <tandrell-loopback> <tandrell-loopback-next>
#        <its version> <next version> [folder to keep screenshots in]
set -euo pipefail

current_bin=$(realpath "$1")
next_bin=$(realpath "$2")
version=$3
next_version=$4
keep=${5:-${TANDRELL_E2E_SHOTS:-}}
here=$(cd "$(dirname "$0")" && pwd)
# Without minisign the run is skipped (exit 77), except under CI (CI=true),
# whose set-up installs it: there it fails.
if ! command -v minisign >/dev/null 2>&1; then
  if [ "${CI:-}" = true ]; then
    echo "FAIL: minisign not found; scripts/setup installs it" >&2
    exit 1
  fi
  echo "SKIPPED: minisign not found (apt-get install minisign)"
  exit 77
fi
. "$here/lib.sh"
e2e_begin update
db="$XDG_DATA_HOME/.tandrell/tandrell.db"

shot() {
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    import -window root "$keep/$1.png"
  fi
}

# --- keys, packages and the server -------------------------------------------
# The key pair is made here for this run; the program trusts its public half.
mkdir -p "$root/keys" "$root/server/tandrell"
minisign -G -W -p "$root/keys/pub" -s "$root/keys/sec" >/dev/null
packages="$root/server/tandrell"
cp "$next_bin" "$packages/next"
minisign -S -W -s "$root/keys/sec" -m "$packages/next" -t "version:$next_version" >/dev/null
# The same package with one byte added after signing.
cp "$packages/next" "$packages/next-changed"
printf x >>"$packages/next-changed"
cp "$packages/next.minisig" "$packages/next-changed.minisig"

requests="$root/requests.txt"
python3 "$here/update_server.py" "$root/server" "$root/port" "$requests" &
e2e_pids+=($!)
wait_for 20 test -s "$root/port" || fail "the update server did not start"
server="http://127.0.0.1:$(cat "$root/port")"
wait_for_server "$server/tandrell/next.minisig" || fail "the update server does not answer"

# The manifest offers the package named by $1.
offer() {
  local sig
  sig=$(base64 -w0 "$root/server/tandrell/$1.minisig")
  cat >"$root/server/tandrell/latest.json.tmp" <<JSON
{"version": "$next_version", "notes": "Faster search.", "pub_date": "2026-12-01T00:00:00Z",
 "platforms": {"linux-x86_64": {"url": "$server/tandrell/$1", "signature": "$sig"}}}
JSON
  mv "$root/server/tandrell/latest.json.tmp" "$root/server/tandrell/latest.json"
}

export TANDRELL_TEST_UPDATE_SERVER_URL="$server"
TANDRELL_TEST_UPDATE_PUBKEY=$(base64 -w0 "$root/keys/pub")
export TANDRELL_TEST_UPDATE_PUBKEY

# --- the program, installed in a folder of its own ----------------------------
app="$root/app"
bin="$app/tandrell"
install_fresh() {
  mkdir -p "$app"
  cp "$current_bin" "$bin.tmp"
  chmod 0750 "$bin.tmp"
  mv "$bin.tmp" "$bin"
}

program_pid() { pgrep -P "$session_pid" -x tandrell | head -n1; }

# The colour of one pixel of the screen as rrggbb.
pixel() {
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*#\([0-9A-Fa-f]\{6\}\).*/\1/p' | tr 'A-F' 'a-f'
}

e2e_tutorial_seen
# Where the buttons are on a 1920x1080 screen, and their colour (the accent
# blue, darker under the pointer) once they are drawn.
install_at=(1019 952)   # "Install & Relaunch" in the dialog
later_at=(899 952)      # "Later" in the dialog
banner_at=(1852 784)    # "Install" in the banner
blue_at() { case "$(pixel "$1" "$2")" in 3b82f6 | 2563eb) true ;; *) false ;; esac; }
dialog_shown() { blue_at "${install_at[@]}"; }
banner_shown() { blue_at "${banner_at[@]}" && ! dialog_shown; }
click() { xdotool mousemove "$1" "$2" click 1; }

# Starts the installed program and waits until its page is ready, running
# the version named by $1.
start_installed() {
  local ready
  ready=$(lines_with "[App] Tandrell $1 ready")
  e2e_start_program
  wait_for 60 more_lines_with "[App] Tandrell $1 ready" "$ready" || fail "the program $1 did not report ready"
  wait_for 20 visible || fail "no visible window named Tandrell"
  # The pointer stays over the strip: with no window manager the focus
  # follows it, and the strip hides when it loses the focus.
  xdotool mousemove 960 1000
}

# After the click on an install button: the next build is installed in place
# of the program file with its mode, and the program starts again as it.
expect_updated() {
  wait_for 60 more_lines_with "[Updater] Version $next_version installed" "$1" ||
    fail "$2: the update was not installed"
  wait_for 60 more_lines_with "[App] Tandrell $next_version ready" "$3" ||
    fail "$2: the program did not start again as $next_version"
  cmp -s "$bin" "$next_bin" || fail "$2: the program file is not the next build"
  [ "$(stat -c %a "$bin")" = 750 ] || fail "$2: the program file's mode became $(stat -c %a "$bin")"
  [ "$(ls -A "$app")" = tandrell ] || fail "$2: files left beside the program: $(ls -A "$app")"
}

# --- the dialog's "Install & Relaunch" ------------------------------------------
install_fresh
offer next
start_installed "$version"
wait_for 60 dialog_shown || fail "the update dialog did not show"
shot update-modal
installed=$(lines_with "[Updater] Version $next_version installed")
ready=$(lines_with "[App] Tandrell $next_version ready")
click "${install_at[@]}"
expect_updated "$installed" "Install & Relaunch" "$ready"
stop_program

# --- "Later", then the banner's "Install" -------------------------------------
install_fresh
start_installed "$version"
wait_for 60 dialog_shown || fail "the update dialog did not show again"
click "${later_at[@]}"
wait_for 10 banner_shown || fail "\"Later\" did not leave the banner"
shot update-banner
installed=$(lines_with "[Updater] Version $next_version installed")
ready=$(lines_with "[App] Tandrell $next_version ready")
click "${banner_at[@]}"
expect_updated "$installed" "the banner's Install" "$ready"
stop_program

# --- quitting without installing ------------------------------------------------
# The verified package waits beside the program while the dialog offers it;
# quitting removes it.
install_fresh
start_installed "$version"
wait_for 60 dialog_shown || fail "the update dialog did not show before quitting"
[ "$(ls -A "$app" | grep -c '^\.tandrell-update-')" = 1 ] ||
  fail "no verified package beside the program: $(ls -A "$app")"
stop_program
[ "$(ls -A "$app")" = tandrell ] || fail "quitting left files beside the program: $(ls -A "$app")"

# --- a package changed after signing -------------------------------------------
install_fresh
offer next-changed
refused=$(lines_with "[Updater] Download of version $next_version refused")
start_installed "$version"
pid=$(program_pid)
wait_for 60 more_lines_with "[Updater] Download of version $next_version refused" "$refused" ||
  fail "the changed package was not refused"
grep -F "[Updater] Download of version $next_version refused" "$log" | tail -n1 |
  grep -qF "signature does not verify" ||
  fail "refused for another reason: $(grep -F '[Updater] Download' "$log" | tail -n1)"
! dialog_shown || fail "the dialog offers the changed package"
cmp -s "$bin" "$current_bin" || fail "the changed package changed the program file"
[ "$(stat -c %a "$bin")" = 750 ] || fail "the changed package changed the program file's mode"
[ "$(ls -A "$app")" = tandrell ] || fail "the changed package left files beside the program: $(ls -A "$app")"
[ "$(program_pid)" = "$pid" ] || fail "the program did not keep running after the refusal"
stop_program

echo "ok: the dialog's and the banner's install replaced the program with $next_version and restarted it; a package failing its signature changed nothing"
