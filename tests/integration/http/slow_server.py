#!/usr/bin/env python3
"""Loopback servers that take their time or answer oddly, for the HTTP client's tests.

    slow_server.py [--tls-upstream HOST:PORT] [--http-upstream HOST:PORT]

An HTTP server (on 127.0.0.1, and the same routes on [::1] where the system has IPv6):

    GET|POST /chain/<hops>/<ms>   waits <ms> ms, then redirects to /chain/<hops-1>/<ms>
                                  (sets a cookie each hop); /chain/0/<ms> answers 200 "end"
    GET|POST /then-silent         redirects at once to /silent
    GET|POST /silent              accepts and never answers (until the server stops)
    GET|POST /trickle             answers 200 and then one byte of body every 200 ms, without end
    POST /slow-read[?ms=<m>&then=<t>]   reads the request body 1 KiB every 100 ms, or with
                                  ms evenly over m milliseconds; then waits t ms (default 0)
                                  and answers 200
    GET|POST /r/...?to=<ref>      redirects (302) to <ref>, sent as the Location header as it is
    any other path                200 with the request target as it arrived as the body

and raw TCP listeners, for what happens before an HTTP answer:

    tls-trickle     relays to --tls-upstream, its answers one byte a second (a TLS handshake
                    that trickles)
    tls-stall       relays to --tls-upstream, its first 64 bytes only (a handshake that stops
                    in the middle)
    http-trickle    relays to --http-upstream, its answers one byte a second (status line too)
    proxy-stall     reads a proxy request (CONNECT) and never answers
    proxy-trickle   answers a proxy request "200 Connection established" one byte a second

Every raw connection, and every wait of /slow-read, ends after 20 seconds at most, so that a
client that does not keep its deadline fails its test instead of holding it.

Prints one line "<name> <host>:<port>" per raw listener, "IPv6 on http://[::1]:<port>" when
it listens there too, and last "Listening on http://127.0.0.1:<port>"; stops on SIGTERM or
SIGINT.
"""
import argparse
import http.server
import signal
import socket
import threading
import time
import urllib.parse

stopping = threading.Event()
KBound = 20.0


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

    def slow_read(self, query):
        left = int(self.headers.get("Content-Length") or 0)
        total = int(query.get("ms", ["0"])[0])
        chunk = -(-left * 50 // total) if total else 1024
        pause = 0.05 if total else 0.1
        ends = time.monotonic() + KBound
        while left > 0 and time.monotonic() < ends and not stopping.wait(pause):
            data = self.rfile.read(min(chunk, left))
            if not data:
                return
            left -= len(data)
        if left > 0 or stopping.wait(min(int(query.get("then", ["0"])[0]) / 1000.0, KBound)):
            self.close_connection = True
            return
        self.answer(200, b"read")

    def route(self):
        target = urllib.parse.urlsplit(self.path)
        parts = target.path.strip("/").split("/")
        query = urllib.parse.parse_qs(target.query)
        if parts == ["slow-read"]:
            return self.slow_read(query)
        self.drain_body()
        if parts[0] == "r" and "to" in query:
            return self.answer(302, headers=[("Location", query["to"][0])])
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
        self.answer(200, self.path.encode("latin-1"))

    def do_GET(self):
        try:
            self.route()
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_POST = do_GET


class Ipv6Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


def trickle(source, destination, limit=None):
    """Copies from source to destination one byte a second (at most limit bytes, then stops
    copying), until either side closes or the bound passes."""
    ends = time.monotonic() + KBound
    sent = 0
    pending = b""
    source.settimeout(0.2)
    while time.monotonic() < ends and not stopping.is_set():
        if limit is not None and sent >= limit:
            stopping.wait(0.2)
            continue
        if not pending:
            try:
                pending = source.recv(4096)
            except socket.timeout:
                continue
            if not pending:
                return
        if limit is None:
            destination.sendall(pending[:1])
            pending = pending[1:]
            sent += 1
            stopping.wait(1.0)
        else:
            count = min(len(pending), limit - sent)
            destination.sendall(pending[:count])
            pending = pending[count:]
            sent += count


def pump(source, destination):
    """Copies from source to destination as it comes, until either side closes."""
    try:
        while True:
            data = source.recv(65536)
            if not data:
                return
            destination.sendall(data)
    except OSError:
        pass


def relay(upstream, limit):
    def serve(client):
        with socket.create_connection(upstream, timeout=5) as server:
            server.settimeout(None)
            threading.Thread(target=pump, args=(client, server), daemon=True).start()
            trickle(server, client, limit)

    return serve


def read_request(client):
    client.settimeout(KBound)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = client.recv(4096)
        if not chunk:
            break
        data += chunk


def proxy_stall(client):
    read_request(client)
    stopping.wait(KBound)


def proxy_trickle(client):
    read_request(client)
    for byte in b"HTTP/1.1 200 Connection established\r\n\r\n":
        if stopping.wait(1.0):
            return
        client.sendall(bytes([byte]))


def listen_raw(name, serve):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def accept():
        while True:
            client, _ = listener.accept()

            def run(client=client):
                try:
                    serve(client)
                except OSError:
                    pass
                finally:
                    client.close()

            threading.Thread(target=run, daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    print("%s 127.0.0.1:%d" % (name, listener.getsockname()[1]), flush=True)


def address(text):
    host, port = text.rsplit(":", 1)
    return host, int(port)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls-upstream", type=address)
    parser.add_argument("--http-upstream", type=address)
    options = parser.parse_args()
    if options.tls_upstream:
        listen_raw("tls-trickle", relay(options.tls_upstream, None))
        listen_raw("tls-stall", relay(options.tls_upstream, 64))
    if options.http_upstream:
        listen_raw("http-trickle", relay(options.http_upstream, None))
    listen_raw("proxy-stall", proxy_stall)
    listen_raw("proxy-trickle", proxy_trickle)

    servers = [http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)]
    try:
        servers.append(Ipv6Server(("::1", servers[0].server_address[1]), Handler))
    except OSError:
        try:
            servers.append(Ipv6Server(("::1", 0), Handler))
        except OSError:
            pass
    for server in servers:
        server.daemon_threads = True
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
        print("IPv6 on http://[::1]:%d" % server.server_address[1], flush=True)

    def stop(*_):
        stopping.set()
        for server in servers:
            threading.Thread(target=server.shutdown).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("Listening on http://127.0.0.1:%d" % servers[0].server_address[1], flush=True)
    servers[0].serve_forever()
    print("Stopped", flush=True)


if __name__ == "__main__":
    main()
