#!/usr/bin/env python3
"""Capture figures of the whole program: from another program taking the
clipboard to the item's row committed in the history database.

Runs the real program under a private Xvfb and session bus, with its own
home and data folders. The other program is the test tree's owner helper:
the clock starts when it prints "ready" (it owns the clipboard) and stops
when a new row can be read from the database (polled every millisecond).

  bench/capture/program_capture_bench.py [--runs N] [--only CASE] [--incr BYTES]
      [--burst COUNT] [--load N] [--cpus LIST] [--kill9 COUNT] [--starts N]
      [--install-copyq] [build/tandrell | copyq] [owner helper]

--burst copies COUNT texts 20 ms apart in one go and counts how many were
stored; --load starts N busy loops beside it (stopped at the end), and
--cpus pins everything this script starts (program, X server, helpers,
busy loops) to those cores, so a load of 10 on 2 cores can be made without
taking the whole machine. --kill9 copies COUNT texts one after the other
(each once the program shows it), kills the program with SIGKILL, starts it
again on the same folders and counts the copies it still has. --starts N
stops and starts the program N times on the same folders (warm: for
Tandrell the history says the tutorial was seen) and gives exec → ready and
the idle PSS of the program with its child processes 5 s after the last.

The program may be CopyQ (a comparison, not a dependency of ours:
--install-copyq installs Debian's package with apt-get when it is missing).
It runs under the same X server, session bus and home; its "committed" is
the new item counted by its own command line ("copyq count", polled by a
"copyq eval" loop started before the copy), and --kill9 tells what it had
written to disk. Its ready is its command line answering ("copyq count"
succeeds); Tandrell's is the page's ready line in its log.
"""
import argparse
import os
import random
import re
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def wait_until(done, limit, step=0.001):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if done():
            return True
        time.sleep(step)
    return done()


class World:
    def __init__(self, program, cpus):
        self.root = tempfile.mkdtemp(prefix="tandrell-capbench.")
        self.prefix = ["taskset", "-c", cpus] if cpus else []
        self.procs = []
        self.program = program
        self.copyq = os.path.basename(program) == "copyq"
        r, w = os.pipe()
        self.xvfb = self.start(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24",
                                "-nolisten", "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        if not number:
            raise SystemExit("Xvfb did not start")
        display = ":" + number
        home = os.path.join(self.root, "home")
        for d in ("home", "data", "config", "cache", "runtime"):
            os.makedirs(os.path.join(self.root, d), mode=0o700)
        self.env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", HOME=home,
                        XDG_DATA_HOME=os.path.join(self.root, "data"),
                        XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                        XDG_CACHE_HOME=os.path.join(self.root, "cache"),
                        XDG_RUNTIME_DIR=os.path.join(self.root, "runtime"))
        self.db = None
        self.launch()

    def launch(self):
        """Starts the program on this world's folders; returns once it is ready."""
        log = os.path.join(self.root, "data", "com.tandrell.app", "logs", "tandrell.log")
        readies = self.log_readies(log)
        start = time.monotonic()
        self.session = self.start(["dbus-run-session", "--", self.program], env=self.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.copyq:
            def is_ready():
                return subprocess.run([self.program, "count"], env=self.env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL).returncode == 0
        else:
            def is_ready():
                return self.log_readies(log) > readies

        if not wait_until(is_ready, 60, 0.01):
            raise SystemExit("the program did not get ready")
        self.ready_s = time.monotonic() - start
        if self.copyq:
            # Room for a whole burst (its default keeps 200 items).
            self.cli("config", "maxitems", "10000")
            return
        self.db_path = os.path.join(self.root, "data", ".tandrell", "tandrell.db")
        self.db = sqlite3.connect(f"file:{self.db_path}?mode=ro", uri=True, timeout=5)

    @staticmethod
    def log_readies(log):
        try:
            with open(log, errors="replace") as f:
                return len(re.findall(r"\[App\] Tandrell \S+ ready", f.read()))
        except OSError:
            return 0

    def cli(self, *args):
        done = subprocess.run([self.program, *args], env=self.env, capture_output=True, timeout=600)
        return done.stdout.decode(errors="replace")

    def program_pid(self):
        """The program's own process (the session bus runs it as its child)."""
        name = os.path.basename(self.program)[:15]
        for pid in self.children_of(self.session.pid):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip() == name:
                        return pid
            except OSError:
                continue
        return None

    @staticmethod
    def children_of(pid):
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
                found.append(int(entry))
        return found

    def pss_mib(self, pid, tree):
        """PSS of the process (and, with `tree`, of all its descendants)."""
        total, todo = 0, [pid]
        while todo:
            p = todo.pop()
            try:
                with open(f"/proc/{p}/smaps_rollup") as f:
                    total += next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
            except (OSError, StopIteration):
                pass
            if tree:
                todo += self.children_of(p)
        return total / 1024

    def stop_program(self):
        if self.copyq:
            self.cli("exit")
        else:
            pid = self.program_pid()
            if pid is not None:
                os.kill(pid, signal.SIGTERM)
        try:
            self.session.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(self.session.pid, signal.SIGKILL)
            self.session.wait()
        if self.db is not None:
            self.db.close()
            self.db = None
        if not self.copyq:
            # Warm: the next starts show the history, not the tutorial.
            with sqlite3.connect(os.path.join(self.root, "data", ".tandrell", "tandrell.db")) as db:
                db.execute("INSERT OR REPLACE INTO settings (key, value) "
                           "VALUES ('tutorial_completed', 'true')")

    def kill9_and_relaunch(self):
        pid = self.program_pid()
        if pid is None:
            raise SystemExit("the program's process was not found")
        os.kill(pid, signal.SIGKILL)
        self.session.wait(30)
        if self.db is not None:
            self.db.close()
            self.db = None
        # What was written to disk: the same folders, started again.
        self.launch()

    def start(self, args, **kw):
        p = subprocess.Popen(self.prefix + args, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def rows(self, like=None):
        if self.copyq:
            if like is None:
                out = self.cli("count")
            else:
                prefix = like.rstrip("%")
                out = self.cli("eval", "var n = 0; for (var i = 0; i < count(); ++i) "
                               f"if (str(read(i)).indexOf({prefix!r}) == 0) ++n; print(n)")
            try:
                return int(out.strip())
            except ValueError:
                return -1
        try:
            if like is None:
                return self.db.execute("SELECT count(*) FROM clipboard_items").fetchone()[0]
            return self.db.execute("SELECT count(*) FROM clipboard_items WHERE content_text LIKE ?",
                                   (like,)).fetchone()[0]
        except sqlite3.OperationalError:
            return -1

    def close(self):
        if self.db is not None:
            self.db.close()
        # The program and its web processes live in the session's process
        # group; the X server in its own.
        for p in reversed(self.procs):
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for p in self.procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def copy_once(world, helper, args):
    """Milliseconds from the owner taking the clipboard to a new row."""
    before = world.rows()
    watch = None
    if world.copyq:
        # One client that asks the server every millisecond, started before
        # the copy: a new client for each question takes longer than a copy.
        watch = subprocess.Popen([world.program, "eval", f"while (count() <= {before}) sleep(1)"],
                                 env=world.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        wait_until(lambda: False, 0.8, 0.05)  # it has started and connected (~0.2 s)
    owner = world.start([helper] + args, env=world.env, stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL)
    line = owner.stdout.readline()
    t0 = time.monotonic()
    if line.strip() != b"ready":
        raise SystemExit("the owner helper did not start")
    if watch is not None:
        try:
            watch.wait(30)
        except subprocess.TimeoutExpired:
            watch.kill()
            watch.wait()
            raise SystemExit("nothing was captured within 30 s")
    elif not wait_until(lambda: world.rows() > before, 30, 0.0005):
        raise SystemExit("nothing was captured within 30 s")
    ms = (time.monotonic() - t0) * 1000
    owner.terminate()
    owner.wait()
    world.procs.remove(owner)
    return ms


def noisy_png(path, seed):
    # A photo-like 1920 x 1080 picture: noise compresses as a photo does.
    subprocess.run(["convert", "-seed", str(seed), "-size", "1920x1080", "-depth", "8", "plasma:fractal",
                    "-attenuate", "0.3", "+noise", "Gaussian", "-depth", "8", path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def screenshot_png(path, seed):
    # A screen of a code editor: flat areas and lines of text, as most copied
    # 1920 x 1080 pictures are; it compresses some 30 times better than the
    # photo-like one (~180 kB).
    rnd = random.Random(seed)
    words = ["const", "auto", "return", "if", "for", "std::vector", "window", "clipboard", "item",
             "size_t", "=", "{", "}", "(", ")", "->", "0", "nullptr", "picture", "thumbnail", "//", "bytes"]
    mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
    sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    args = ["convert", "-size", "1920x1080", "xc:#e8e8e8",
            "-fill", "#2b2b2b", "-draw", "rectangle 0,0 1919,31",
            "-fill", "#ffffff", "-draw", "rectangle 120,70 1800,1040",
            "-fill", "#3c3f41", "-draw", "rectangle 120,70 1800,104",
            "-fill", "#f0f0f0", "-draw", "rectangle 120,104 420,1040",
            "-fill", "#4a88c7", "-draw", "rectangle 130,200 410,222",
            "-font", sans, "-pointsize", "13", "-fill", "#dddddd",
            "-annotate", "+12+21", f"Activities    Editor    Terminal    {seed}",
            "-fill", "#333333"]
    for n in range(48):
        args += ["-annotate", f"+140+{130 + n * 19}", rnd.choice(words) + ".cpp"]
    args += ["-font", mono, "-pointsize", "14", "-fill", "#1e1e1e"]
    for n in range(52):
        line = "    " * rnd.randint(0, 3) + " ".join(rnd.choice(words) for _ in range(rnd.randint(2, 12)))
        args += ["-annotate", f"+440+{130 + n * 17}", f"{n + 1:3} {line}"]
    subprocess.run(args + ["-depth", "8", "PNG24:" + path], check=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program", nargs="?", default=os.path.join(ROOT, "build", "tandrell"))
    ap.add_argument("helper", nargs="?",
                    default=os.path.join(ROOT, "build", "tests", "platform", "clipboard_owner_helper"))
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--burst", type=int, default=0)
    ap.add_argument("--load", type=int, default=0)
    ap.add_argument("--cpus", default="")
    ap.add_argument("--only", default="", help="run only the cases whose name starts so")
    ap.add_argument("--incr", type=int, default=0,
                    help="the owner hands values larger than this many bytes over in increments")
    ap.add_argument("--kill9", type=int, default=0)
    ap.add_argument("--starts", type=int, default=0)
    ap.add_argument("--install-copyq", action="store_true")
    a = ap.parse_args()
    program = a.program
    if program == "copyq" or os.path.basename(program) == "copyq":
        program = shutil.which("copyq") or "/usr/bin/copyq"
        if not os.path.exists(program):
            if not a.install_copyq:
                raise SystemExit("copyq is not installed (--install-copyq installs Debian's package)")
            # With its recommended plugins, as apt installs it: pictures need them.
            subprocess.run(["apt-get", "install", "-y", "copyq"], check=True,
                           env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    world = World(os.path.abspath(program), a.cpus)
    loaders = []
    try:
        print(f"exec to ready: {world.ready_s:.2f} s")
        files = os.path.join(world.root, "files")
        os.makedirs(files)
        for n in "abc":
            with open(os.path.join(files, f"{n}.pdf"), "wb") as f:
                f.write(b"%PDF-1.4\n" * 100)
        for _ in range(a.load):
            loaders.append(world.start(["sh", "-c", "while :; do :; done"]))
        if a.starts:
            times = []
            for _ in range(a.starts):
                world.stop_program()
                world.launch()
                times.append(world.ready_s * 1000)
            wait_until(lambda: False, 5, 0.1)  # idle
            pid = world.program_pid()
            print(f"warm start, exec to ready, {a.starts} runs: "
                  + ", ".join(f"{t:.0f}" for t in times)
                  + f" ms (median {statistics.median(times):.0f} ms)")
            print(f"idle PSS 5 s after ready: program {world.pss_mib(pid, False):.0f} MiB, "
                  f"with its child processes {world.pss_mib(pid, True):.0f} MiB")
            return
        if a.kill9:
            for i in range(a.kill9):
                copy_once(world, a.helper, [f"UTF8_STRING=kill9 {i}"])
            shown = world.rows("kill9 %")
            world.kill9_and_relaunch()
            print(f"kill -9 after {a.kill9} copies ({shown} shown before): "
                  f"{world.rows('kill9 %')} kept")
            return
        if a.burst:
            wait_until(lambda: False, 2, 0.1)  # let the loaders settle
            before = world.rows("burst %")
            burst = world.start([a.helper, "--burst", str(a.burst), "20", "burst"], env=world.env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            if burst.stdout.readline().strip() != b"ready":
                raise SystemExit("the burst helper did not start")
            done = burst.stdout.readline().decode(errors="replace")
            burst.wait()
            wait_until(lambda: False, 3, 0.1)  # the backlog drains
            stored = world.rows("burst %") - before
            print(f"burst: {stored} of {a.burst} copies 20 ms apart "
                  f"stored (busy loops: {a.load}, cores: {a.cpus or 'all'})")
            facts = dict(re.findall(r"(\w+)=(\d+)", done))
            if facts:
                served, late, brief = (int(facts.get(k, 0)) for k in ("served", "late", "brief"))
                print(f"  read while they owned the clipboard: {served}; read but not stored: "
                      f"{served - stored}")
                print(f"  never read: {a.burst - served}; of them held < 10 ms by the owner "
                      f"(it fell behind): up to {brief}; requests that came after their copy "
                      f"had lost the clipboard (nobody could read it then): {late}")
            return
        png = os.path.join(world.root, "photo.png")
        cases = {
            "1 KB text": lambda i: ["UTF8_STRING=" + f"{i} " + "x" * 1020],
            "1 MiB text": lambda i: ["UTF8_STRING=@" + big_text(world.root, i)],
            # Highlighted on capture.
            "code text": lambda i: ["UTF8_STRING=" + f"#!/usr/bin/env python3\n# run {i}\n"
                                    "import sys\n\n\ndef main(argv):\n"
                                    "    for arg in argv[1:]:\n        print(arg.upper())\n"
                                    "    return 0\n\n\nsys.exit(main(sys.argv))\n"],
            "1920x1080 PNG": lambda i: (noisy_png(f"{png}{i}.png", i), [f"image/png=@{png}{i}.png"])[1],
            "1920x1080 screenshot PNG": lambda i: (screenshot_png(f"{png}s{i}.png", i),
                                                   [f"image/png=@{png}s{i}.png"])[1],
            # What file managers offer; CopyQ keeps the URI list.
            "3 files": lambda i: ["x-special/gnome-copied-files=copy\n" + "\n".join(
                f"file://{files}/{n}.pdf" for n in "abc") + f"\nfile:///tmp/{i}",
                                  "text/uri-list=" + "\r\n".join(
                f"file://{files}/{n}.pdf" for n in "abc") + f"\r\nfile:///tmp/{i}"],
        }
        for name, make in cases.items():
            if not name.startswith(a.only):
                continue
            times = []
            for i in range(a.runs):
                args = make(i)
                if a.incr:
                    args = ["--incr", str(a.incr)] + args
                times.append(copy_once(world, a.helper, args))
            first, rest = times[0], sorted(times[1:])
            print(f"{name}: first {first:.1f} ms, median {statistics.median(rest):.1f} ms, "
                  f"range {rest[0]:.1f}-{rest[-1]:.1f} ms ({len(rest)} runs)")
    finally:
        world.close()


def big_text(root, i):
    path = os.path.join(root, f"text{i}")
    if not os.path.exists(path):
        rnd = random.Random(i)
        words = ["the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog"]
        lines = []
        size = 0
        while size < (1 << 20):
            line = " ".join(rnd.choice(words) for _ in range(12))
            lines.append(line)
            size += len(line) + 1
        with open(path, "w") as f:
            f.write(f"{i}\n" + "\n".join(lines)[: (1 << 20) - len(f"{i}\n")])
    return path


if __name__ == "__main__":
    sys.exit(main())
