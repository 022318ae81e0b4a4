#!/usr/bin/env bash
# The real program under Xvfb loads its modules on first use. From its build
# folder: none of them is mapped once the page is ready; a copied picture gets
# its thumbnail from the pictures module and a copied code text its
# highlighting from the highlighting module, both then mapped from the
# program's own folder. Installed alone in a folder without its modules (and
# started from a working folder that holds look-alike modules, which must not
# be loaded): the picture and the code text are still stored, without
# thumbnail and highlighting, each missing module is logged, and the program
# keeps running.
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
mapped() { grep -F "$1" "/proc/$(program_pid)/maps" 2>/dev/null | awk '{print $6}' | sort -u; }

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

# --- from the build folder -----------------------------------------------------
start_ready
[ -z "$(mapped libtandrell-)" ] || fail "modules loaded before first use: $(mapped libtandrell-)"
copy_picture
wait_for 30 is_one "SELECT count(*) FROM clipboard_items WHERE content_type = 'image' AND thumbnail_base64 IS NOT NULL" ||
  fail "the picture got no thumbnail"
[ "$(mapped libtandrell-pictures.so)" = "$build/libtandrell-pictures.so" ] ||
  fail "the pictures module was not loaded from $build: $(mapped libtandrell-pictures.so)"
copy_code
wait_for 30 is_one "SELECT count(*) FROM clipboard_items WHERE highlighted_html LIKE '%syn-%'" ||
  fail "the code text was not highlighted"
[ "$(mapped libtandrell-highlighting.so)" = "$build/libtandrell-highlighting.so" ] ||
  fail "the highlighting module was not loaded from $build"
grep -qF 'is unavailable' "$log" "$root/err.txt" && fail "a module was reported missing"
grep -F '[modules]' "$log" | sed 's/^/  /'
stop_program
echo "ok: modules loaded on first use from the program's folder"

# --- installed without its modules ----------------------------------------------
sqlite3 "$db" "DELETE FROM clipboard_items" 2>/dev/null || true
app="$root/app"
mkdir -p "$app"
cp "$bin" "$app/tandrell"
# Look-alikes in the working folder (e2e_start_program runs the program in
# $root): a module is never taken from there.
cp "$build"/libtandrell-*.so "$root/"
bin="$app/tandrell"
ready_before=$(lines_with '[App] Tandrell')
e2e_start_program
wait_for 60 more_lines_with '[App] Tandrell' "$ready_before" ||
  fail "the page did not report ready (no modules)"
copy_picture
copy_code
wait_for 20 grep -qF 'libtandrell-highlighting.so is unavailable' "$log" ||
  fail "the missing highlighting module was not logged"
wait_for 20 grep -qF 'libtandrell-pictures.so is unavailable' "$log" ||
  fail "the missing pictures module was not logged"
[ -z "$(mapped libtandrell-)" ] || fail "a module was loaded from elsewhere: $(mapped libtandrell-)"
is_one "SELECT count(*) FROM clipboard_items WHERE content_type = 'image' AND thumbnail_base64 IS NULL" ||
  fail "the picture without module was not stored as it is"
kill -0 "$(program_pid)" 2>/dev/null || fail "the program ended"
stop_program
echo "ok: without its modules the copies are stored without thumbnail and highlighting"
