#!/usr/bin/env python3
"""The first copies after a start, and what they cost in memory.

Starts the real program (warm: the history says the tutorial was seen) under
a private Xvfb and session bus, and measures its tree PSS (program, web and
network process) 5 s after ready; then, one after the other, the first
picture (a photo-like 1920x1080 PNG), the first code text and the first link
(to a page served on 127.0.0.1 whose Open Graph picture is a PNG), each as
copy → row and copy → its thumbnail, highlighting or preview stored; then the
tree PSS again 3 s after the last. Several programs alternate, one start each
per round (ABAB...), so a drift of the machine shows in all of them alike.

  bench/startup/first_use_bench.py [--rounds N] [--cpus LIST] PROGRAM [PROGRAM...]

Each PROGRAM is a path to a tandrell binary (with the EGL vendor files beside
it, as in a build folder). Prints one line per start and the medians and
ranges per program.
"""
import argparse
import http.server
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "capture"))
import program_capture_bench as cap  # noqa: E402


def serve_page(png):
    """A page with an Open Graph picture, on a loopback port of its own."""
    with open(png, "rb") as f:
        picture = f.read()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path.startswith("/picture.png"):
                body, kind = picture, "image/png"
            else:
                body = (b"<html><head><title>Page</title><meta property=\"og:image\" "
                        b"content=\"/picture.png\"></head><body>page</body></html>")
                kind = "text/html; charset=utf-8"
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def timed_copy(world, helper, args, enriched_sql):
    """(copy → row, copy → enriched) in ms; the enriched time is None when
    the row's enrichment did not come within 20 s."""
    before = world.rows()
    owner = world.start([helper] + args, env=world.env, stdout=cap.subprocess.PIPE,
                        stderr=cap.subprocess.DEVNULL)
    if owner.stdout.readline().strip() != b"ready":
        raise SystemExit("the owner helper did not start")
    t0 = time.monotonic()
    if not cap.wait_until(lambda: world.rows() > before, 30, 0.0005):
        raise SystemExit("nothing was captured within 30 s")
    row = (time.monotonic() - t0) * 1000

    def enriched():
        try:
            return world.db.execute(enriched_sql).fetchone()[0] > 0
        except cap.sqlite3.OperationalError:
            return False

    done = cap.wait_until(enriched, 20, 0.001)
    full = (time.monotonic() - t0) * 1000 if done else None
    owner.terminate()
    owner.wait()
    world.procs.remove(owner)
    return row, full


def one_start(program, helper, cpus, pngs, url):
    world = cap.World(program, cpus)
    try:
        # World's first start made the folders; the measured one is warm.
        world.stop_program()
        world.launch()
        out = {"ready": world.ready_s * 1000}
        cap.wait_until(lambda: False, 5, 0.1)
        pid = world.program_pid()
        out["pss_start"] = world.pss_mib(pid, True)
        out["pss_start_own"] = world.pss_mib(pid, False)
        out["picture"] = timed_copy(
            world, helper, [f"image/png=@{pngs[0]}"],
            "SELECT count(*) FROM clipboard_items WHERE content_type = 'image' "
            "AND thumbnail_base64 IS NOT NULL")
        out["code"] = timed_copy(
            world, helper,
            ["UTF8_STRING=#!/usr/bin/env python3\nimport sys\n\n\ndef main(argv):\n"
             "    for arg in argv[1:]:\n        print(arg.upper())\n    return 0\n"],
            "SELECT count(*) FROM clipboard_items WHERE highlighted_html IS NOT NULL")
        out["link"] = timed_copy(
            world, helper, [f"UTF8_STRING={url}"],
            "SELECT count(*) FROM clipboard_items WHERE content_type = 'link' "
            "AND thumbnail_base64 IS NOT NULL")
        cap.wait_until(lambda: False, 3, 0.1)
        out["pss_after"] = world.pss_mib(pid, True)
        out["pss_after_own"] = world.pss_mib(pid, False)
        return out
    finally:
        world.close()


def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return "none"
    return f"median {statistics.median(values):.0f} ({min(values):.0f}–{max(values):.0f})"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("programs", nargs="+")
    ap.add_argument("--rounds", type=int, default=10)
    ap.add_argument("--cpus", default="")
    ap.add_argument("--helper", default=os.path.join(cap.ROOT, "build", "tests", "platform",
                                                     "clipboard_owner_helper"))
    a = ap.parse_args()
    programs = [os.path.abspath(p) for p in a.programs]
    work = cap.tempfile.mkdtemp(prefix="tandrell-firstuse.")
    pngs = [os.path.join(work, "photo.png")]
    cap.noisy_png(pngs[0], 1)
    server = serve_page(pngs[0])
    url = f"http://127.0.0.1:{server.server_address[1]}/article"
    results = {p: [] for p in programs}
    try:
        for r in range(a.rounds):
            for p in programs:
                out = one_start(p, a.helper, a.cpus, pngs, url)
                results[p].append(out)
                print(f"round {r + 1} {p}: ready {out['ready']:.0f} ms; PSS {out['pss_start']:.0f}"
                      f" → {out['pss_after']:.0f} MiB (program {out['pss_start_own']:.0f} → "
                      f"{out['pss_after_own']:.0f}); " + "; ".join(
                          f"{k} {out[k][0]:.0f}/{out[k][1] if out[k][1] is None else round(out[k][1])} ms"
                          for k in ("picture", "code", "link")), flush=True)
    finally:
        server.shutdown()
        cap.shutil.rmtree(work, ignore_errors=True)
    for p, runs in results.items():
        print(f"\n{p} ({len(runs)} starts)")
        print(f"  exec → ready (dbus-run-session included): {summary(r['ready'] for r in runs)} ms")
        for key, what in (("pss_start", "tree PSS 5 s after ready"),
                          ("pss_start_own", "  of it the program"),
                          ("pss_after", "tree PSS after the three copies"),
                          ("pss_after_own", "  of it the program")):
            print(f"  {what}: {summary(r[key] for r in runs)} MiB")
        for key in ("picture", "code", "link"):
            print(f"  first {key}: copy → row {summary(r[key][0] for r in runs)} ms, "
                  f"→ enriched {summary(r[key][1] for r in runs)} ms")


if __name__ == "__main__":
    sys.exit(main())
