#!/usr/bin/env bash
# scripts/run on an account that has never run Tandrell: its screen holds only
# its own "run:" lines, not the shell's complaints about the log the program
# has not made yet. The set-up, the build and the program are stand-ins here,
# so only the script's own lines are looked at.
# Usage: run_script_e2e.sh <path to scripts/run>
set -euo pipefail

run_script=$(realpath "$1")
root=$(mktemp -d /tmp/tandrell-e2e-run-script.XXXXXX)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/repo/scripts" "$root/repo/build" "$root/home"
cp "$run_script" "$root/repo/scripts/run"
printf '#!/bin/sh\nexit 0\n' >"$root/repo/scripts/setup"
printf '#!/bin/sh\nexit 0\n' >"$root/repo/scripts/build"
# The program makes its log a moment after it starts and reports ready; it
# quits once the script has said so (or after a minute), as a user would: a
# program that quit at once could end before the script looked at its log.
cat >"$root/repo/build/tandrell" <<PROGRAM
#!/bin/sh
log="\$XDG_DATA_HOME/com.tandrell.app/logs/tandrell.log"
sleep 0.5
mkdir -p "\$(dirname "\$log")"
echo '[JS:info] [App] Tandrell 0.3.1 ready' >>"\$log"
for _ in \$(seq 600); do
  grep -q '^run: Tandrell is running' "$root/out.txt" && exit 0
  sleep 0.1
done
PROGRAM
chmod +x "$root/repo/scripts/"* "$root/repo/build/tandrell"

HOME="$root/home" XDG_DATA_HOME="$root/home/data" DISPLAY=:none DBUS_SESSION_BUS_ADDRESS=none \
  "$root/repo/scripts/run" >"$root/out.txt" 2>&1 || {
  cat "$root/out.txt" >&2
  echo "FAIL: scripts/run ended with an error" >&2
  exit 1
}
if grep -v '^run: ' "$root/out.txt" >/dev/null; then
  echo "FAIL: scripts/run printed more than its own lines:" >&2
  cat "$root/out.txt" >&2
  exit 1
fi
grep -q '^run: Tandrell is running' "$root/out.txt" || {
  cat "$root/out.txt" >&2
  echo "FAIL: no ready line" >&2
  exit 1
}
echo "ok: a first scripts/run prints only its own lines"
