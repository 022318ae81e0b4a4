#!/usr/bin/env bash
# The real program under Xvfb loads its modules on first use from the bytes
# built into it. From its build folder: none of them is mapped once the page
# is ready; a copied picture gets its thumbnail from the pictures module and a
# copied code text its highlighting from the highlighting module, both then
# mapped from their sealed memory files, never from a file on disk. Installed
# alone in a folder holding look-alike module files (and started from a
# working folder that holds them too): the same, none of those files is
# opened.
# Usage: modules_e2e.sh <path to tandrell>
set -euo pipefail

bin=$(realpath "$1")
build=$(dirname "$bin")
. "$(dirname "$0")/lib.sh"
e2e_begin modules
db="$XDG_DATA_HOME/.tandrell/tandrell.db"
e2e_tutorial_seen

png="$root/picture.png"
# A 64 x 48 PNG written by Python's zlib: no picture tool needed.
python3 - "$png" <<'PY'
import struct, sys, zlib
w, h = 64, 48
rows = b"".join(b"\0" + b"".join(bytes((x * 4 % 256, y * 5 % 256, 128)) for x in range(w))
                for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY

count() { sqlite3 "$db" "$1" 2>/dev/null || echo 0; }
is_one() { [ "$(count "$1")" = 1 ]; }
program_pid() { pgrep -P "$session_pid" | while read -r p; do
  [ "$(cat "/proc/$p/comm" 2>/dev/null)" = dbus-daemon ] || echo "$p"; done | head -n1; }
mapped() { grep -E "$1" "/proc/$(program_pid)/maps" 2>/dev/null | awk '{print $6}' | sort -u; }

copy_picture() {
  xclip -quiet -selection clipboard -t image/png -i "$png" >/dev/null 2>&1 &
  e2e_pids+=($!)
  wait_for 30 is_one "SELECT count(*) FROM clipboard_items WHERE content_type = 'image'" ||
    fail "the picture was not stored"
}
code="#!/usr/bin/env python3
import sys


def main(argv):
    return len(argv)
"
copy_code() {
  printf '%s' "$code" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
  e2e_pids+=($!)
  wait_for 30 is_one "SELECT count(*) FROM clipboard_items WHERE content_text LIKE '#!/usr/bin/env python3%'" ||
    fail "the code text was not stored"
}
start_ready() {
  e2e_start_program
  wait_for 60 grep -qF '[App] Tandrell' "$log" 2>/dev/null || fail "the page did not report ready"
}

# The modules' names; the EGL vendor (libtandrell-egl.so) is a file beside
# the program on purpose and mapped from the start.
modules='libtandrell-(pictures|highlighting|web)\.so'

# The path each module named $1 is mapped from, one line per path.
mapped_from() { grep -F "$1" "/proc/$(program_pid)/maps" 2>/dev/null | awk '{print $6}' | sort -u; }
in_memory() { [ "$(mapped_from "$1")" = "/memfd:$1" ]; }

enriched_from_memory() {
  start_ready
  [ -z "$(mapped "$modules")" ] || fail "$1: modules loaded before first use: $(mapped "$modules")"
  copy_picture
  wait_for 30 is_one "SELECT count(*) FROM clipboard_items WHERE content_type = 'image' AND thumbnail_base64 IS NOT NULL" ||
    fail "$1: the picture got no thumbnail"
  in_memory libtandrell-pictures.so ||
    fail "$1: the pictures module was not mapped from its memory file: $(mapped_from libtandrell-pictures.so)"
  copy_code
  wait_for 30 is_one "SELECT count(*) FROM clipboard_items WHERE highlighted_html LIKE '%syn-%'" ||
    fail "$1: the code text was not highlighted"
  in_memory libtandrell-highlighting.so ||
    fail "$1: the highlighting module was not mapped from its memory file: $(mapped_from libtandrell-highlighting.so)"
  ! grep -qF 'is unavailable' "$log" "$root/err.txt" || fail "$1: a module was reported unavailable"
  ! ls -l "/proc/$(program_pid)/fd" 2>/dev/null | grep -qF memfd:libtandrell- || fail "$1: a module's memory file stayed open"
  grep -F '[modules]' "$log" | sed 's/^/  /'
  stop_program
}

# --- from the build folder -----------------------------------------------------
[ -z "$(ls "$build" | grep -E "$modules")" ] || fail "module files beside the program: $(ls "$build" | grep -E "$modules")"
enriched_from_memory "build folder"
echo "ok: modules loaded on first use from the program's own bytes"

# --- installed beside look-alike module files -------------------------------------
sqlite3 "$db" "DELETE FROM clipboard_items" 2>/dev/null || true
: >"$log"
app="$root/app"
mkdir -p "$app"
cp "$bin" "$app/tandrell"
# Look-alikes beside the program and in the working folder (e2e_start_program
# runs the program in $root): a module of another ABI under each module's name.
lookalike=$(find "$build/tests/common/modules" -name 'libtandrell_test_module_old.so' | head -n1)
[ -n "$lookalike" ] || fail "no look-alike module built"
for m in pictures highlighting web; do
  cp "$lookalike" "$app/libtandrell-$m.so"
  cp "$lookalike" "$root/libtandrell-$m.so"
done
bin="$app/tandrell"
enriched_from_memory "installed"
echo "ok: module files on disk are never loaded"
