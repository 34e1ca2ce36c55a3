#!/usr/bin/env python3
"""A loopback HTTP server for certificate revocation lists, for Renewguard's revocation checks.

    GET /<name>          the file <name> of the folder given (a CRL), 404 when there is none
    GET /silent/<name>   accepts and never answers (until the server stops)

Usage: crl_server.py <folder>. Prints "Listening on http://127.0.0.1:<port>" once it listens
on a free port, and stops on SIGTERM or SIGINT.
"""
import http.server
import os
import signal
import sys
import threading

stopping = threading.Event()
folder = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        parts = self.path.split("?")[0].strip("/").split("/")
        if parts[0] == "silent":
            stopping.wait(300)
            return
        path = os.path.join(folder, os.path.basename(parts[-1]))
        body, status = b"", 404
        if os.path.isfile(path):
            with open(path, "rb") as crl:
                body, status = crl.read(), 200
        self.send_response(status)
        self.send_header("Content-Type", "application/pkix-crl")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True


def stop(*_):
    stopping.set()
    threading.Thread(target=server.shutdown).start()


signal.signal(signal.SIGTERM, stop)
signal.signal(signal.SIGINT, stop)
print("Listening on http://127.0.0.1:%d" % server.server_address[1], flush=True)
server.serve_forever()
