#!/usr/bin/env bash
# The web view renders on the CPU, so neither the program nor its web process
# may load a GL driver: once the page is ready, no process of the program maps
# LLVM or a Mesa driver, and the program's own EGL vendor stands in for them.
# The web process also runs the page's script without the engine's compilers,
# and marks its script heap without the collector's helper threads.
# Usage: no_gl_driver_e2e.sh <path to tandrell>
set -euo pipefail

bin=$(realpath "$1")
. "$(dirname "$0")/lib.sh"
e2e_begin no-gl-driver
db="$XDG_DATA_HOME/.tandrell/tandrell.db"
e2e_tutorial_seen
# Whatever the machine's own setting, the program chooses for itself.
unset __EGL_VENDOR_LIBRARY_FILENAMES __EGL_VENDOR_LIBRARY_DIRS GDK_GL

e2e_start_program
ready_line='[JS:info] [App] Tandrell 0.3.1 ready'
wait_for 90 grep -qF "$ready_line" "$log" 2>/dev/null || fail "the page did not report ready"

program_pid() {
  local pid
  for pid in $(pgrep -P "$session_pid"); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = dbus-daemon ] || echo "$pid"
  done
}
program=$(program_pid | head -n1)
[ -n "$program" ] || fail "no program process under the session"
web=""
for pid in $(pgrep -P "$program"); do
  case "$(readlink "/proc/$pid/exe")" in */WebKitWebProcess) web=$pid ;; esac
done
[ -n "$web" ] || fail "no web process under the program"

for pid in "$program" "$web"; do
  name=$(cat "/proc/$pid/comm")
  maps=$(awk '{print $6}' "/proc/$pid/maps" | sort -u)
  drivers=$(grep -E 'libLLVM|libgallium|/dri/|_dri\.so|libGLX_mesa|libEGL_mesa' <<<"$maps" || true)
  [ -z "$drivers" ] || fail "$name ($pid) maps a GL driver: $drivers"
  grep -q 'libtandrell-egl\.so' <<<"$maps" || fail "$name ($pid) did not load the program's EGL vendor"
done
# Nor does the web process compile the page's script: no memory in it is both
# writable and executable.
jit=$(awk '$2 ~ /wx/' "/proc/$web/maps")
[ -z "$jit" ] || fail "the web process ($web) has writable and executable memory: $jit"
# Each of them woke at every collection of the few-megabyte heap.
helpers=$(cat /proc/"$web"/task/*/comm 2>/dev/null | grep -cx HeapHelper || true)
[ "$helpers" = 0 ] || fail "the web process ($web) runs $helpers helper threads of the script heap's collector"
echo "ok: program and web process ready without a GL driver, the page's script not compiled, its heap marked on one thread"
