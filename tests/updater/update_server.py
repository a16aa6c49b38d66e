#!/usr/bin/env python3
"""A local update server for the updater's end-to-end tests.

    update_server.py ROOT

Listens on 127.0.0.1 on a free port and prints the port on its first line.
Serves the files in ROOT and appends every request path to ROOT/requests.log.
Some paths misbehave on purpose:
    /hang/...            accepts the request and never answers
    /truncated/NAME      announces the whole length of ROOT/NAME, sends half, closes
    /endless/...         answers 200 without a length and sends bytes until the client leaves
    /huge/...            announces a body of 1 TiB, then sends nothing
    /redirect/PATH       answers 302 with Location: /PATH
    /chunked/NAME        sends ROOT/NAME in chunks of at most 1000 bytes, without a length
The server ends itself after five minutes, so a forgotten one cannot linger.
"""

import http.server
import os
import sys
import threading
import time

ROOT = sys.argv[1]
LIFETIME_SECONDS = 300


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        if self.path.startswith("/hang/"):
            time.sleep(LIFETIME_SECONDS)
            return
        if self.path.startswith("/endless/"):
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            chunk = b"v" * 65536
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                return
        if self.path.startswith("/redirect/"):
            self.send_response(302)
            self.send_header("Location", self.path[len("/redirect"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/chunked/"):
            path = os.path.join(ROOT, self.path[len("/chunked/"):])
            with open(path, "rb") as handle:
                body = handle.read()
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for start in range(0, len(body), 1000):
                piece = body[start:start + 1000]
                self.wfile.write(b"%x;n=1\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
            return
        if self.path.startswith("/huge/"):
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 40))
            self.end_headers()
            self.wfile.flush()
            time.sleep(LIFETIME_SECONDS)
            return
        truncated = self.path.startswith("/truncated/")
        name = self.path[len("/truncated/"):] if truncated else self.path.lstrip("/")
        path = os.path.join(ROOT, name)
        if "/" in name or name.startswith(".") or not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(path, "rb") as handle:
            body = handle.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/json" if name.endswith(".json") else "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        if truncated:
            self.send_header("Connection", "close")
        self.end_headers()
        if truncated:
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    threading.Timer(LIFETIME_SECONDS, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
