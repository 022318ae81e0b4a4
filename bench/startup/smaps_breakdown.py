#!/usr/bin/env python3
"""Where a process's memory goes: /proc/<pid>/smaps grouped by what is mapped.

Usage: smaps_breakdown.py [--top N] PID|SMAPS_FILE ...

Each mapping is named by its file (library, font, cache file), or, for
anonymous memory, by its kind: [heap] (the main arena), [stack], [anon rw]
(malloc's thread arenas, WebKit's own heaps, thread stacks), [anon rwx]
(JIT code). Columns are KiB: PSS, private dirty, private clean, shared, and
how many mappings make up the row.
"""
import os
import re
import sys
from collections import defaultdict

HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S{4}) \S+ \S+ \d+\s*(.*)$")


def read(source):
    path = source if os.path.exists(source) and not source.isdigit() else f"/proc/{source}/smaps"
    rows = defaultdict(lambda: defaultdict(int))
    name = None
    with open(path) as f:
        for line in f:
            m = HEADER.match(line)
            if m:
                start, end, perms, target = m.groups()
                target = target.strip()
                if not target:
                    kind = "rwx" if "x" in perms else ("rw" if "w" in perms else "ro")
                    name = f"[anon {kind}]"
                elif target.startswith("/"):
                    name = os.path.basename(target.replace(" (deleted)", ""))
                    # Library versions do not matter here: libfoo.so.1.2.3 -> libfoo.so
                    name = re.sub(r"\.so[.0-9]*$", ".so", name)
                else:
                    name = target
                rows[name]["maps"] += 1
                continue
            key, _, value = line.partition(":")
            if key in ("Pss", "Private_Dirty", "Private_Clean", "Shared_Clean", "Shared_Dirty", "Swap"):
                rows[name][key] += int(value.split()[0])
    return rows


def main(argv):
    top = 25
    if len(argv) > 1 and argv[0] == "--top":
        top = int(argv[1])
        argv = argv[2:]
    for source in argv:
        rows = read(source)
        total = defaultdict(int)
        for r in rows.values():
            for k, v in r.items():
                total[k] += v
        comm = ""
        if source.isdigit():
            with open(f"/proc/{source}/comm") as f:
                comm = f.read().strip()
        uss = total["Private_Dirty"] + total["Private_Clean"]
        print(f"== {comm or source}: PSS {total['Pss'] // 1024} MiB, USS {uss // 1024} MiB "
              f"(private dirty {total['Private_Dirty'] // 1024}, clean {total['Private_Clean'] // 1024}), "
              f"swap {total['Swap'] // 1024} MiB")
        print(f"{'KiB':>8} {'priv.dirty':>10} {'priv.clean':>10} {'shared':>8} {'maps':>5}  mapping")
        ordered = sorted(rows.items(), key=lambda kv: -kv[1]["Pss"])
        for name, r in ordered[:top]:
            shared = r["Shared_Clean"] + r["Shared_Dirty"]
            print(f"{r['Pss']:>8} {r['Private_Dirty']:>10} {r['Private_Clean']:>10} {shared:>8} "
                  f"{r['maps']:>5}  {name}")
        rest = ordered[top:]
        if rest:
            print(f"{sum(r['Pss'] for _, r in rest):>8} {sum(r['Private_Dirty'] for _, r in rest):>10} "
                  f"{sum(r['Private_Clean'] for _, r in rest):>10} "
                  f"{sum(r['Shared_Clean'] + r['Shared_Dirty'] for _, r in rest):>8} "
                  f"{sum(r['maps'] for _, r in rest):>5}  ({len(rest)} others)")


if __name__ == "__main__":
    main(sys.argv[1:])
