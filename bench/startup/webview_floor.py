#!/usr/bin/env python3
"""The web engine's own floor, to set the program's figures against.

  bench/startup/webview_floor.py [runs] [build/bench/startup/bench_webview_floor]

Under a private Xvfb (1920x1080x24) and one session bus started before the
runs, as startup_bench.sh does: exec of a bare GTK window with a WebKit view
(the program's rendering settings, a one-line dark page) → its first frame
painted, after one start that is not counted; then the PSS and USS of its
process tree 5 s after the last start.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time


def children(pid):
    out = []
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        try:
            with open(f"/proc/{p}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    out.append(int(p))
        except (OSError, ValueError, IndexError):
            pass
    return out


def tree(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += children(p)
    return out


def kib(pid, *keys):
    total = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.split(":")[0] in keys:
                total += int(line.split()[1])
    return total


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    prog = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "build/bench/startup/bench_webview_floor")
    root = tempfile.mkdtemp(prefix="tandrell-floor.")
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    display = os.read(r, 64).decode().split()[0]
    os.close(r)
    env = dict(os.environ, DISPLAY=f":{display}", XDG_RUNTIME_DIR=root, HOME=root)
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    times = []
    try:
        for run in range(runs + 1):
            start = time.monotonic()
            p = subprocess.Popen([prog], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
            p.stdout.readline()
            if run > 0:
                times.append((time.monotonic() - start) * 1000)
            if run == runs:
                time.sleep(5)
                pids = tree(p.pid)
                pss = sum(kib(x, "Pss") for x in pids) // 1024
                uss = sum(kib(x, "Private_Clean", "Private_Dirty") for x in pids) // 1024
                print(f"idle after 5 s: tree PSS {pss} MiB, USS {uss} MiB ({len(pids)} processes)")
                for x in pids:
                    with open(f"/proc/{x}/comm") as f:
                        name = f.read().strip()
                    print(f"  {name:<22} {kib(x, 'Pss') // 1024:4d} MiB PSS {kib(x, 'Private_Clean', 'Private_Dirty') // 1024:4d} MiB USS"
                          f" {kib(x, 'Private_Dirty') // 1024:4d} MiB private dirty")
            for x in reversed(tree(p.pid)):
                os.kill(x, signal.SIGTERM)
            p.wait()
            time.sleep(0.3)
    finally:
        # The bus's activated services (the accessibility bus) go with it.
        for x in reversed(tree(bus.pid)[1:]):
            try:
                os.kill(x, signal.SIGTERM)
            except OSError:
                pass
        bus.terminate()
        bus.wait()
        xvfb.terminate()
        xvfb.wait()
        subprocess.run(["rm", "-rf", root])
    times.sort()
    print(f"exec to painted (ms), {runs} runs: {' '.join(str(round(t)) for t in times)} "
          f"(median {round(times[len(times) // 2])})")


if __name__ == "__main__":
    sys.exit(main())
