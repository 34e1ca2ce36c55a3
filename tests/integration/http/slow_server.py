#!/usr/bin/env python3
"""A loopback HTTP server that takes its time, for the tests of the whole-request deadline.

    GET|POST /chain/<hops>/<ms>   waits <ms> ms, then redirects to /chain/<hops-1>/<ms>
                                  (sets a cookie each hop); /chain/0/<ms> answers 200 "end"
    GET|POST /then-silent         redirects at once to /silent
    GET|POST /silent              accepts and never answers (until the server stops)
    GET|POST /trickle             answers 200 and then one byte of body every 200 ms, without end

Prints "Listening on http://127.0.0.1:<port>" once it listens (port 0: any free one), and
stops on SIGTERM or SIGINT.
"""
import http.server
import signal
import sys
import threading
import time

stopping = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def drain_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def route(self):
        self.drain_body()
        parts = self.path.split("?")[0].strip("/").split("/")
        if parts[0] == "chain" and len(parts) == 3:
            hops, delay = int(parts[1]), int(parts[2])
            stopping.wait(delay / 1000.0)
            if hops <= 0:
                return self.answer(200, b"end")
            return self.answer(302, headers=[("Location", "/chain/%d/%d" % (hops - 1, delay)),
                                             ("Set-Cookie", "hop=%d; Path=/" % hops)])
        if parts == ["then-silent"]:
            return self.answer(302, headers=[("Location", "/silent")])
        if parts == ["silent"]:
            stopping.wait(300)
            return
        if parts == ["trickle"]:
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            while not stopping.wait(0.2):
                self.wfile.write(b"x")
                self.wfile.flush()
            return
        self.answer(404, b"no such route")

    def do_GET(self):
        try:
            self.route()
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_POST = do_GET


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True

    def stop(*_):
        stopping.set()
        threading.Thread(target=server.shutdown).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("Listening on http://127.0.0.1:%d" % server.server_address[1], flush=True)
    server.serve_forever()
    print("Stopped", flush=True)


if __name__ == "__main__":
    main()
