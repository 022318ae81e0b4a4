#!/usr/bin/env python3
"""A loopback update server for the self-update test: serves the files of a
folder (the manifest at /tandrell/latest.json and the packages beside it) on
127.0.0.1, on a port the system picks. Writes the port to PORT_FILE once it
listens and one line per request ("GET /path 200") to REQUEST_LOG.

Usage: update_server.py FOLDER PORT_FILE REQUEST_LOG
"""
import functools
import http.server
import os
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        pass

    def log_request(self, code="-", size="-"):
        with open(self.server.request_log, "a") as log:
            log.write(f"{self.command} {self.path} {code}\n")


def main():
    folder, port_file, request_log = sys.argv[1:4]
    handler = functools.partial(Handler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.request_log = request_log
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    # Renamed into place, so a reader never sees half the number.
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
