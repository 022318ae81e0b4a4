#!/usr/bin/env bash
# The real program under its own Xvfb, session bus and XDG folders, with one
# pinboard. A text card dragged with xdotool out of its place, across the
# strip and onto the pinboard's tab, where the pointer rests a while before
# the drop, keeps the window shown all the way and lands on the pinboard.
# Usage: drop_on_tab_e2e.sh <path to tandrell> [folder for screenshots]
set -euo pipefail

bin=$(realpath "$1")
keep=${2:-${TANDRELL_E2E_SHOTS:-}}
. "$(dirname "$0")/lib.sh"
e2e_begin drop-on-tab
db="$XDG_DATA_HOME/.tandrell/tandrell.db"
e2e_tutorial_seen
board=5b0e8f3c-6a41-4c8e-9d2b-2f7c1a9e4d10
e2e_sqlite "$db" "CREATE TABLE IF NOT EXISTS pinboards (id TEXT PRIMARY KEY, name TEXT NOT NULL, icon TEXT,
                 position INTEGER NOT NULL, created_at TEXT NOT NULL);
               INSERT INTO pinboards VALUES ('$board', 'Kept', NULL, 0, '2026-01-01T00:00:00Z');"

e2e_start_program
wait_for 60 grep -qF '[App] Tandrell' "$log" 2>/dev/null || fail "the page did not report ready"
wait_for 20 visible || fail "no visible window named Tandrell"
strip=$(xdotool search --onlyvisible --name '^Tandrell$' | head -n1)

shot() {
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    import -window root "$keep/$1.png"
  fi
}
rows_where() { [ "$(e2e_sqlite "$db" "SELECT count(*) FROM clipboard_items WHERE $1" 2>/dev/null)" = 1 ]; }

# The screen where the card will be: a stored row is not yet a drawn card,
# and a press on an empty strip drags nothing.
under_card() { import -window root -crop 1x1+170+910 -depth 8 txt:- 2>/dev/null | tail -n1 | awk '{print $3}'; }
empty=$(under_card)
text="tandrell text for a pinboard $$"
printf '%s' "$text" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
e2e_pids+=($!)
wait_for 20 rows_where "content_text = '$text'" || fail "the text was not captured"
card_drawn() { [ "$(under_card)" != "$empty" ]; }
wait_for 20 card_drawn || { shot drop-on-tab-no-card; fail "the captured text was not drawn as a card"; }

# The tab row runs along y = 750, History first, then "Kept" near x = 150.
xdotool windowfocus --sync "$strip"
pull_first_card_to_tabs || { shot drop-on-tab-no-drag; xdotool mouseup 1; fail "the card's drag did not begin"; }
# Resting over the tab: no drag event comes while the pointer stands still.
holds_for 1.5 visible || { xdotool mouseup 1; fail "the window hid while the pointer rested over the tab"; }
shot drop-on-tab-resting
drag_across_tab
holds_for 0.5 visible || { xdotool mouseup 1; fail "the window hid while the pointer moved over the tab"; }
xdotool mouseup 1
wait_for 20 rows_where "content_text = '$text' AND pinboard_id = '$board'" || {
  shot drop-on-tab-missed
  fail "the card did not land on the pinboard"
}
visible || fail "the window hid after the drop"
echo "ok: a text card rested over a pinboard tab and landed on it, the window shown throughout"
