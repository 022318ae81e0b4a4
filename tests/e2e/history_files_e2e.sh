#!/usr/bin/env bash
# The pictures and file copies of a history outlive that history being moved
# aside, as the start-up error dialog advises: the empty history that starts
# in its place removes none of them, and the old history put back finds every
# file its rows name. A start removes only what the history in place wrote
# and let go of: a row it deleted, a picture written ahead of a row that
# never came; never a file of another history.
# Usage: history_files_e2e.sh <path to tandrell>
set -euo pipefail

bin=$(realpath "$1")
. "$(dirname "$0")/lib.sh"
e2e_begin history-files
db="$XDG_DATA_HOME/.tandrell/tandrell.db"
images="$XDG_DATA_HOME/.tandrell/images"
ready_line='[JS:info] [App] Tandrell 0.3.1 ready'
removed_line='picture files that no history row names'

rows_where() { [ "$(e2e_sqlite "$db" "SELECT count(*) FROM clipboard_items WHERE $1" 2>/dev/null || echo 0)" -ge 1 ]; }
path_where() { e2e_sqlite "$db" "SELECT image_path FROM clipboard_items WHERE $1"; }
start_ready() {
  local ready
  ready=$(lines_with "$ready_line")
  e2e_start_program
  wait_for 60 more_lines_with "$ready_line" "$ready" || fail "the page did not report ready"
}
copy_picture() {  # file: another application copies the picture
  xclip -quiet -selection clipboard -t image/png -i "$1" >/dev/null 2>&1 &
  e2e_pids+=($!)
}
present() { for f in "$@"; do [ -s "$f" ] || fail "$f is gone"; done; }

convert -size 64x48 gradient:navy-orange "png:$root/first.png"
convert -size 48x64 gradient:green-white "png:$root/second.png"
printf 'meeting notes\n' >"$root/notes.txt"

# --- the history's own files ---------------------------------------------------
e2e_tutorial_seen
start_ready
copy_picture "$root/first.png"
wait_for 20 rows_where "content_type = 'image'" || fail "the picture was not captured"
printf 'file://%s\n' "$root/notes.txt" |
  xclip -quiet -selection clipboard -t text/uri-list -i >/dev/null 2>&1 &
e2e_pids+=($!)
wait_for 20 rows_where "image_path LIKE '%.txt'" || fail "the file was not captured"
picture=$(path_where "content_type = 'image'")
copy=$(path_where "image_path LIKE '%.txt'")
present "$picture" "$copy"
stop_program

# --- moved aside: an empty history starts ----------------------------------------
mv "$db" "$root/history-aside.db"
e2e_tutorial_seen
start_ready
present "$picture" "$copy"
[ "$(lines_with "$removed_line")" -eq 0 ] || fail "the empty history removed files: $(grep -F "$removed_line" "$log")"
copy_picture "$root/second.png"
wait_for 20 rows_where "content_type = 'image'" || fail "the empty history's picture was not captured"
others=$(path_where "content_type = 'image'")
stop_program

# --- the old history back: every file its rows name is there ----------------------
mv "$db" "$root/other-history.db"
mv "$root/history-aside.db" "$db"
start_ready
present "$picture" "$copy" "$others"
[ "$(lines_with "$removed_line")" -eq 0 ] || fail "a start removed files: $(grep -F "$removed_line" "$log")"
stop_program

# --- what this history let go of goes ----------------------------------------------
# Its picture's row deleted, and a picture recorded and written just before a
# run ended, ahead of its row.
e2e_sqlite "$db" "DELETE FROM clipboard_items WHERE content_type = 'image';
               INSERT INTO stored_files (name) VALUES ('written-before-its-row.png');"
printf 'x' >"$images/written-before-its-row.png"
start_ready
grep -qF "Removed 2 $removed_line" "$log" || fail "not the two files let go of: $(grep -F "$removed_line" "$log")"
[ ! -e "$picture" ] || fail "the picture of the deleted row is still there"
[ ! -e "$images/written-before-its-row.png" ] || fail "the picture written ahead of its row is still there"
present "$copy" "$others"
stop_program
echo "ok: a history moved aside kept its files; the start removed only what the history in place let go of"
