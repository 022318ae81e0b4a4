#!/usr/bin/env python3
"""The strip's idle, search and memory figures of the whole program.

Runs the real program under a private Xvfb and session bus with its own
home (the capture benchmark's set-up), with a history of ITEMS short texts,
and watches what it draws with damage_watch (the X server's damage reports
for its window):

- shown and still: the window's repaints over 20 s, starting 8 s after a
  show (and, apart, those of the first 8 s after it);
- shown, the pointer brought onto a card across others as a hand does, and
  then off the strip: the wake-ups of each process over the minute after
  the pointer stopped;
- hidden: the thread wake-ups (context switches) of the program and of
  each of its web processes over 120 s from 30 s after the hide, from /proc,
  and in how many 5-s slices of it each process woke at all;
- search: QUERIES typed with 40 ms between keys (within the debounce), each
  from the shown strip; from the last key sent to the core's "[search]"
  line, to the last repaint of the cards' area (the result painted), and
  how many searches each typed query started; then Escape, which clears
  the search, to the history painted again;
- memory: the tree's PSS and USS after the first show and after 20 rounds
  of hide, show, search, clear; the libraries each process maps that the
  strip never uses (speech synthesis).

  bench/strip/strip_bench.py [--items N] [--cpus LIST] [--rounds N]
      [--only idle,search,memory] [build/tandrell] [build/bench/strip/damage_watch]
"""
import argparse
import os
import re
import sqlite3
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "capture"))
from program_capture_bench import World, wait_until  # noqa: E402

QUERIES = ["fox 12", "line 4321", "lazy dog", "quick", "zebra", "copied line 777"]
# A repaint this high or higher is the cards' area (a new list); the caret and
# the search field repaint far less.
CARDS_HEIGHT = 100


class Damage:
    """Collects the damage_watch lines of the window in a thread."""

    def __init__(self, world, watcher, window):
        self.events = []
        self.lock = threading.Lock()
        self.proc = world.start([watcher, window], env=world.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise SystemExit("damage_watch did not start")
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.proc.stdout:
            t, x, y, w, h = line.split()
            with self.lock:
                self.events.append((float(t) / 1000, int(x), int(y), int(w), int(h)))

    def since(self, t0, t1=None, cards_only=False):
        with self.lock:
            return [e for e in self.events if e[0] >= t0 and (t1 is None or e[0] < t1)
                    and (not cards_only or e[4] >= CARDS_HEIGHT)]


def threads_of(pid):
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                s = f.read()
            name = re.search(r"^Name:\s*(.*)$", s, re.M).group(1)
            v = int(re.search(r"^voluntary_ctxt_switches:\s*(\d+)", s, re.M).group(1))
            n = int(re.search(r"^nonvoluntary_ctxt_switches:\s*(\d+)", s, re.M).group(1))
            out[int(tid)] = (name, v + n)
        except (OSError, AttributeError):
            continue
    return out


def tree(world):
    pid = world.program_pid()
    todo, found = [pid], []
    while todo:
        p = todo.pop()
        found.append(p)
        todo += World.children_of(p)
    return found


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def wakeups(world, seconds, step=5):
    """Per process of the tree: thread wake-ups per minute, the busiest
    threads, and in how many of the `step`-second slices it woke at all."""
    pids = tree(world)
    prev = {p: threads_of(p) for p in pids}
    totals = {p: {} for p in pids}
    slices = {p: 0 for p in pids}
    for _ in range(int(seconds / step)):
        time.sleep(step)
        for p in pids:
            cur = threads_of(p)
            woke = 0
            for t, (n, c) in cur.items():
                d = c - prev[p].get(t, (n, c))[1]
                totals[p][n] = totals[p].get(n, 0) + d
                woke += d
            slices[p] += woke > 0
            prev[p] = cur
    result = []
    for p in pids:
        per = sorted(((d, n) for n, d in totals[p].items() if d), reverse=True)
        result.append((comm(p), sum(d for d, _ in per) * 60 / seconds,
                       [(n, d * 60 / seconds) for d, n in per[:4]], slices[p], int(seconds / step)))
    return result


def print_wakeups(label, rows):
    for name, per_min, busiest, woke, of in rows:
        print(f"  {label}, {name}: {per_min:.0f} wake-ups/min, awake in {woke} of {of} 5-s slices "
              + " ".join(f"{n}:{v:.0f}" for n, v in busiest))


def pss_uss(pids):
    return memory(pids)[:2]


def memory(pids):
    """PSS, USS and the private dirty memory of the processes, in MiB.

    USS counts a library's code pages that only this process has in memory,
    so it moves by tens of MiB as other WebKit programs on the machine start
    and stop; the private dirty memory (heaps, stacks, caches: what the
    processes wrote themselves) does not."""
    pss = uss = dirty = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                        uss += int(line.split()[1])
                        if line.startswith("Private_Dirty:"):
                            dirty += int(line.split()[1])
        except OSError:
            pass
    return pss / 1024, uss / 1024, dirty / 1024


def dirty_line(pids, first):
    """The tree's private dirty memory against the first show's, and each process's."""
    now = memory(pids)[2]
    return (f"private dirty {now:.0f} MiB, {(now / first - 1) * 100:+.0f} % of the first show ("
            + ", ".join(f"{comm(p)} {memory([p])[2]:.0f}" for p in pids) + ")")


def mapped(pid, pattern):
    try:
        with open(f"/proc/{pid}/maps") as f:
            return sorted({line.split()[-1].rsplit("/", 1)[-1] for line in f if re.search(pattern, line)})
    except OSError:
        return []


def seed(world, items):
    world.stop_program()
    with sqlite3.connect(os.path.join(world.root, "data", ".tandrell", "tandrell.db")) as db:
        db.execute(f"""WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {items})
            INSERT INTO clipboard_items (id, content_type, content_text, created_at)
            SELECT printf('bench-%06d', i), 'text',
                   printf('Copied line %d: the quick brown fox jumps over the lazy dog', i),
                   strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('-%d seconds', i)) FROM n""")
    world.launch()


class Strip:
    def __init__(self, world):
        self.world = world
        self.log = os.path.join(world.root, "data", "com.tandrell.app", "logs", "tandrell.log")

    def xdo(self, *args):
        return subprocess.run(["xdotool", *args], env=self.world.env, capture_output=True,
                              text=True).stdout.strip()

    def lines(self, text):
        with open(self.log, errors="replace") as f:
            return [line for line in f if text in line]

    def visible(self):
        return self.xdo("search", "--onlyvisible", "--name", "^Tandrell$") != ""

    def toggle(self, show):
        # A press right after the last toggle is sometimes not taken (seen
        # with base and new builds alike, for a show right after a hide): it
        # is pressed again every 5 s, and the presses it took are counted.
        for presses in range(1, 19):
            self.xdo("key", "--clearmodifiers", "ctrl+b")
            if wait_until(lambda: self.visible() == show, 5, 0.01):
                if presses > 1:
                    self.extra_presses = getattr(self, "extra_presses", 0) + presses - 1
                return
        raise SystemExit("the shortcut did not " + ("show" if show else "hide") + " the strip")


def quiet_after(damage, t0, quiet, limit):
    """Waits until the cards' area has not been drawn for `quiet` seconds; the last drawing's time."""
    deadline = t0 + limit
    while time.monotonic() < deadline:
        ev = damage.since(t0, cards_only=True)
        last = ev[-1][0] if ev else t0
        if time.monotonic() - last >= quiet:
            return last if ev else None
        time.sleep(0.02)
    return None


def search_once(strip, damage, query):
    """From the last key sent: to the core's last "[search]" line, and to the
    last repaint of the cards' area after that line (quiet for 0.6 s); the
    number of searches the query started."""
    searches = len(strip.lines("[search] "))
    strip.xdo("type", "--delay", "40", query)
    t_key = time.monotonic()
    t_log = None
    seen = searches
    while time.monotonic() < t_key + 8:
        now = len(strip.lines("[search] "))
        if now > seen:
            seen = now
            t_log = time.monotonic()
        last = damage.since(t_log, cards_only=True) if t_log else []
        settled = max([t_log] + [e[0] for e in last]) if t_log else None
        if settled and time.monotonic() - settled > 0.6:
            break
        time.sleep(0.002)
    painted = None
    if t_log:
        after = damage.since(t_log - 0.005, cards_only=True)
        if after:
            painted = after[-1][0]
    return ((t_log - t_key) * 1000 if t_log else None,
            (painted - t_key) * 1000 if painted else None, seen - searches)


def clear(strip, damage):
    """Escape in the search field: milliseconds to the last repaint of the
    cards' area (the history painted again), or None."""
    t = time.monotonic()
    strip.xdo("key", "Escape")
    last = quiet_after(damage, t, 0.6, 6)
    return (last - t) * 1000 if last else None


# The strip's cards lie across y = 900 on the 1080-pixel screen; y = 600 is
# above the window.
OFF_STRIP = (960, 600)


def pointer_onto_card(strip):
    """From above the strip down onto the first card and across the next
    ones, 40 ms a step, as a hand moves it; it stops on the fourth card."""
    strip.xdo("mousemove", *map(str, OFF_STRIP))
    time.sleep(1)
    for y in range(650, 901, 50):
        strip.xdo("mousemove", "150", str(y))
        time.sleep(0.04)
    for x in range(150, 1111, 60):
        strip.xdo("mousemove", str(x), "900")
        time.sleep(0.04)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program", nargs="?", default=os.path.join(ROOT, "build", "tandrell"))
    ap.add_argument("watcher", nargs="?", default=os.path.join(ROOT, "build", "bench", "strip", "damage_watch"))
    ap.add_argument("--items", type=int, default=10000)
    ap.add_argument("--cpus", default="")
    ap.add_argument("--rounds", type=int, default=20)
    ap.add_argument("--only", default="idle,search,memory")
    a = ap.parse_args()
    parts = a.only.split(",")
    world = World(os.path.abspath(a.program), a.cpus)
    try:
        seed(world, a.items)
        strip = Strip(world)
        # With no window manager the focus follows the pointer: it stays
        # where the strip appears.
        strip.xdo("mousemove", "960", "1000")
        if not wait_until(strip.visible, 20, 0.05):
            raise SystemExit("no visible window named Tandrell")
        window = strip.xdo("search", "--onlyvisible", "--name", "^Tandrell$").split()[0]
        damage = Damage(world, os.path.abspath(a.watcher), window)
        print(f"{a.items} items, load average {os.getloadavg()[0]:.1f}, cores {a.cpus or 'all'}")
        # The first show's page settled: its first lists, fonts and code.
        time.sleep(10)
        first = pss_uss(tree(world))
        first_dirty = memory(tree(world))[2]
        print(f"first show: tree PSS {first[0]:.0f} MiB (USS {first[1]:.0f}); "
              + ", ".join(f"{comm(p)} USS {pss_uss([p])[1]:.0f}" for p in tree(world))
              + f"; private dirty {first_dirty:.0f} MiB ("
              + ", ".join(f"{comm(p)} {memory([p])[2]:.0f}" for p in tree(world)) + ")")
        for p in tree(world):
            libs = mapped(p, r"\.so[.0-9]*$")
            speech = [n for n in libs if re.search(r"flite|espeak|spiel", n)]
            media = [n for n in libs if n.startswith("libgst") or "gstreamer" in n]
            print(f"  {comm(p)}: {len(libs)} libraries mapped, of them speech {len(speech)}, "
                  f"GStreamer {len(media)}")

        if "idle" in parts:
            strip.toggle(False)
            strip.toggle(True)
            t_show = time.monotonic()
            time.sleep(8)
            early = damage.since(t_show, t_show + 8)
            t0 = time.monotonic()
            time.sleep(20)
            still = damage.since(t0)
            areas = {}
            for e in early:
                areas[e[1:]] = areas.get(e[1:], 0) + 1
            top = sorted(areas.items(), key=lambda kv: -kv[1])[:3]
            print(f"shown: {len(early)} repaints in the first 8 s after a show (most: "
                  + ", ".join(f"{w}x{h}+{x}+{y} x{n}" for (x, y, w, h), n in top)
                  + f"); {len(still)} in the 20 s after (load {os.getloadavg()[0]:.1f})")
            print_wakeups("shown and still", wakeups(world, 30))
            pointer_onto_card(strip)
            print_wakeups("pointer resting on a card", wakeups(world, 60))
            strip.xdo("mousemove", *map(str, OFF_STRIP))
            print_wakeups("pointer off the strip", wakeups(world, 60))
            print(f"  the pointer's minutes: load {os.getloadavg()[0]:.1f}, "
                  f"{'shown' if strip.visible() else 'HIDDEN'} at the end")
            # Back where the other parts have it.
            strip.xdo("mousemove", "960", "1000")
            strip.toggle(False)
            # What the hide itself sets off (the engine's own clean-up) is over
            # within half a minute; then the steady state.
            time.sleep(30)
            t0 = time.monotonic()
            print_wakeups("hidden", wakeups(world, 120))
            print(f"  hidden: {len(damage.since(t0))} repaints in 120 s (load {os.getloadavg()[0]:.1f})")
            strip.toggle(True)
            time.sleep(2)

        if "search" in parts:
            logs, paints, counts, clears = [], [], [], []
            for q in QUERIES * 2:
                lg, pt, n = search_once(strip, damage, q)
                cl = clear(strip, damage)
                counts.append(n)
                if lg is not None:
                    logs.append(lg)
                if pt is not None:
                    paints.append(pt)
                if cl is not None:
                    clears.append(cl)
                print(f"  {q!r}: [search] after {lg and round(lg)} ms, painted after {pt and round(pt)} ms, "
                      f"{n} searches; cleared, history painted after {cl and round(cl)} ms "
                      f"(load {os.getloadavg()[0]:.1f})")
            if paints:
                print(f"search: last key -> [search] median {statistics.median(logs):.0f} ms; "
                      f"-> painted min/median/max {min(paints):.0f} / {statistics.median(paints):.0f} / "
                      f"{max(paints):.0f} ms; searches per query {counts}")
            if clears:
                print(f"clear: Escape -> history painted min/median/max {min(clears):.0f} / "
                      f"{statistics.median(clears):.0f} / {max(clears):.0f} ms")

        if "memory" in parts:
            for i in range(a.rounds):
                strip.toggle(False)
                strip.toggle(True)
                time.sleep(0.5)
                search_once(strip, damage, QUERIES[i % len(QUERIES)])
                clear(strip, damage)
            time.sleep(3)
            after = pss_uss(tree(world))
            print(f"after {a.rounds} shows and searches: tree PSS {after[0]:.0f} MiB (USS {after[1]:.0f}), "
                  f"{(after[0] / first[0] - 1) * 100:+.0f} % of the first show "
                  f"(USS {(after[1] / first[1] - 1) * 100:+.0f} %) "
                  f"({getattr(strip, 'extra_presses', 0)} shortcut presses repeated)")
            print("  " + dirty_line(tree(world), first_dirty))
            # PSS moves with the other WebKit programs on the machine (their
            # shared library pages), and USS with them too (see memory()).
            for p in tree(world):
                print(f"  {comm(p)}: PSS {pss_uss([p])[0]:.0f} MiB (USS {pss_uss([p])[1]:.0f})")
            # Hidden for a minute: what the engine gives back by itself.
            strip.toggle(False)
            time.sleep(60)
            hidden = pss_uss(tree(world))
            print(f"  then hidden 60 s: tree PSS {hidden[0]:.0f} MiB (USS {hidden[1]:.0f}), "
                  f"{(hidden[0] / first[0] - 1) * 100:+.0f} % of the first show (USS "
                  f"{(hidden[1] / first[1] - 1) * 100:+.0f} %)")
            print("  " + dirty_line(tree(world), first_dirty))
            for p in tree(world):
                print(f"  {comm(p)}: PSS {pss_uss([p])[0]:.0f} MiB (USS {pss_uss([p])[1]:.0f})")
    finally:
        world.close()


if __name__ == "__main__":
    sys.exit(main())
