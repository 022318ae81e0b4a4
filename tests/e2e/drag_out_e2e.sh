#!/usr/bin/env bash
# The real program under its own Xvfb, session bus and XDG folders, with a
# drop target of the test's own at the top of the screen. A picture card
# dragged out of the window with xdotool arrives there as a file of the
# program's private drag folder with the stored picture's bytes; a text card
# arrives as its text; a card of a file a file manager copied arrives as that
# file. Each drag hides the window on its way out, and the picture and file
# cards carry a picture of the card under the pointer. A second start of the
# program leaves the dropped file in place.
# Usage: drag_out_e2e.sh <path to tandrell> <path to drop target> [folder for screenshots]
set -euo pipefail

bin=$(realpath "$1")
target=$(realpath "$2")
keep=${3:-${TANDRELL_E2E_SHOTS:-}}
. "$(dirname "$0")/lib.sh"
e2e_begin drag
db="$XDG_DATA_HOME/.tandrell/tandrell.db"
e2e_tutorial_seen

e2e_start_program
wait_for 60 grep -qF '[App] Tandrell' "$log" 2>/dev/null || fail "the page did not report ready"
shown_window() { xdotool search --onlyvisible --name '^Tandrell$' 2>/dev/null | head -n1; }
any_shown() { [ -n "$(shown_window)" ]; }
wait_for 20 any_shown || fail "no visible window named Tandrell"
# The strip's own window: the drag icon is a window of the program as well.
strip=$(shown_window)
visible() { xdotool search --onlyvisible --name '^Tandrell$' 2>/dev/null | grep -qx "$strip"; }
hidden() { ! visible; }

shots=0
shot() {
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    shots=$((shots + 1))
    import -window root "$keep/$shots-$1.png"
  fi
}
rows_where() { [ "$(e2e_sqlite "$db" "SELECT count(*) FROM clipboard_items WHERE $1" 2>/dev/null)" = 1 ]; }

# Another application copies a text, then a picture (the newest card, first in the strip).
text="tandrell dragged text $$"
printf '%s' "$text" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
e2e_pids+=($!)
wait_for 20 rows_where "content_text = '$text'" || fail "the text was not captured"
convert -size 160x100 gradient:orange-purple "png:$root/picture.png"
xclip -quiet -selection clipboard -t image/png -i "$root/picture.png" >/dev/null 2>&1 &
e2e_pids+=($!)
wait_for 20 rows_where "content_type = 'image'" || fail "the picture was not captured"
stored=$(e2e_sqlite "$db" "SELECT image_path FROM clipboard_items WHERE content_type = 'image'")

"$target" "$root/dropped" 200 100 800 400 >/dev/null 2>&1 &
e2e_pids+=($!)
wait_for 20 test -e "$root/dropped.ready" || fail "the drop target did not start"
wait_for 20 xdotool search --onlyvisible --name '^Drop target$' >/dev/null || fail "no drop target window"

# The strip is 356 pixels high at the bottom of the 1080-pixel screen; the
# first card's middle is near (170, 910), the second's near (480, 910).
# Out of the window a hand goes on moving towards the drop target, and the
# page acts on moves: a picture card's drag out begins at the first move once
# its copy and picture are ready, which a quick pull may outrun. So the
# pointer goes on moving a pixel up and down while the window is awaited.
nudges=0
hidden_while_moving() {
  nudges=$((nudges + 1))
  xdotool mousemove "$1" $(($2 - nudges % 2))
  hidden
}
# The pointer over the drop target carries a picture of the card (the drag
# icon, centred on the pointer): around the pointer, the middle of the card,
# none of the target's own background shows, and more colours than an empty
# box has (the card's picture: a gradient, a file's icon).
drag_picture_drawn() {
  import -window root "$root/screen.png" 2>/dev/null || return 1
  local middle=(-crop 120x100+540+250 +repage)
  ! convert "$root/screen.png" "${middle[@]}" -format %c histogram:info:- | grep -qi '#F6F5F4' &&
    [ "$(convert "$root/screen.png" "${middle[@]}" -format %k info:)" -ge 16 ]
}

drag() {  # x y [text]: press there, leave through the top, drop at (600, 300)
  local x=$1 y=$2
  # Without a window manager the focus follows the pointer and leaving the
  # window would hide it at once; a desktop gives the window the focus.
  xdotool windowfocus --sync "$strip"
  xdotool mousemove "$x" "$y"
  xdotool mousedown 1
  for step in $(seq 1 8); do xdotool mousemove "$x" $((y - step * 4)); done
  shot "drag-in-window-$x"
  # A text card is the web view's own drag, which begins once the page has
  # taken the pull; moves made before then left the window with no drag to
  # leave it.
  if [ "${3:-}" = text ]; then
    wait_for 20 drag_begun || { shot "drag-not-begun"; xdotool mouseup 1; fail "the text card's drag did not begin"; }
  fi
  for step in $(seq 1 25); do xdotool mousemove "$x" $((y - 32 - step * 10)); done
  wait_for 10 hidden_while_moving "$x" $((y - 282)) || { shot "drag-stuck"; xdotool mouseup 1; fail "the window stayed shown while dragging out"; }
  for step in $(seq 1 20); do
    xdotool mousemove $((x + (600 - x) * step / 20)) $((y - 282 + (300 - y + 282) * step / 20))
  done
  shot "drag-over-target-$x"
  if [ "${3:-}" != text ]; then
    wait_for 10 drag_picture_drawn || { shot "drag-picture"; xdotool mouseup 1; fail "the card's drag picture is not drawn"; }
  fi
  xdotool mouseup 1
}

rm -f "$root/dropped"
drag 170 910
wait_for 20 test -s "$root/dropped" || fail "nothing arrived from the picture card"
[ "$(head -n1 "$root/dropped")" = uris ] || fail "the picture arrived as $(cat "$root/dropped")"
uri=$(sed -n 2p "$root/dropped")
file=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.unquote(urllib.parse.urlparse(sys.argv[1]).path))' "$uri")
[ "$(dirname "$file")" = "$XDG_RUNTIME_DIR/tandrell-drag" ] || fail "the picture came from $file"
cmp -s "$file" "$stored" || fail "the dragged file is not the stored picture"
[ "$(stat -c %a "$file")" = 600 ] || fail "the dragged file is readable by others"
[ "$(stat -c %a "$XDG_RUNTIME_DIR/tandrell-drag")" = 700 ] || fail "the drag folder is open to others"
echo "picture arrived as $(basename "$file")"

# The program started again (a launcher click, autostart) hands over to the
# running one and leaves its files alone: what was dropped stays there.
timeout 30 "$bin" >"$root/second.txt" 2>&1 || fail "a second start failed: $(cat "$root/second.txt")"
cmp -s "$file" "$stored" || fail "a second start removed the dropped file"

# The window comes back with the shortcut; the text card is second.
xdotool key --clearmodifiers ctrl+b
wait_for 10 visible || fail "the shortcut did not show the window"
rm -f "$root/dropped"
drag 480 910 text
wait_for 20 test -s "$root/dropped" || fail "nothing arrived from the text card"
[ "$(head -n1 "$root/dropped")" = text ] || fail "the text arrived as $(cat "$root/dropped")"
[ "$(tail -n +2 "$root/dropped")" = "$text" ] || fail "the text arrived as \"$(tail -n +2 "$root/dropped")\""

# A file manager copies a file: its card is dragged out as a file list, with
# a picture of the card under the pointer as the other kinds have.
printf '%%PDF-1.4\n%%%%EOF\n' >"$root/report.pdf"
printf 'copy\nfile://%s' "$root/report.pdf" |
  xclip -quiet -selection clipboard -t x-special/gnome-copied-files -i >/dev/null 2>&1 &
e2e_pids+=($!)
wait_for 20 rows_where "content_type = 'documents'" || fail "the file was not captured"
xdotool key --clearmodifiers ctrl+b
wait_for 10 visible || fail "the shortcut did not show the window"
rm -f "$root/dropped"
drag 170 910
wait_for 20 test -s "$root/dropped" || fail "nothing arrived from the file card"
[ "$(sed -n 2p "$root/dropped")" = "file://$root/report.pdf" ] || fail "the file arrived as $(cat "$root/dropped")"

echo "ok: a picture card arrived as a private copy of the stored picture, a text card as its text, a file card as its file"
