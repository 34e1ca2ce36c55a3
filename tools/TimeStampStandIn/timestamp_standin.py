#!/usr/bin/env python3
"""An RFC 3161 time-stamping service on loopback, for the release tests.

    timestamp_standin.py --cert tsa.pem --key tsa.key [--chain ca.pem] [--port N] [--bind ADDRESS]

answers each POST of an application/timestamp-query with the time-stamp token that
`openssl ts -reply` makes for it, signed with the given certificate (extended key usage
timeStamping, critical). It prints "Listening on http://<address>:<port>" once it accepts
connections, and stops on SIGTERM or Ctrl+C. A public time-stamping service cannot be reached
from the test machine; the answers are openssl's own, so only the transport stands in.
"""
import argparse
import http.server
import os
import signal
import subprocess
import sys
import tempfile

# A query is a digest and a few fields: anything larger is not one.
MAX_QUERY = 64 * 1024


def write_config(folder, cert, key, chain):
    serial = os.path.join(folder, "serial")
    with open(serial, "w", encoding="ascii") as f:
        f.write("01\n")
    config = os.path.join(folder, "tsa.cnf")
    with open(config, "w", encoding="utf-8") as f:
        f.write(
            "[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\n"
            f"serial = {serial}\nsigner_cert = {cert}\nsigner_key = {key}\n"
            + (f"certs = {chain}\n" if chain else "")
            + "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
            "digests = sha1, sha256, sha384, sha512\naccuracy = secs:1\nordering = no\n"
            "tsa_name = no\ness_cert_id_chain = no\ness_cert_id_alg = sha256\n"
        )
    return config


def handler_for(config, folder):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length") or -1)
            if length < 0 or length > MAX_QUERY:
                self.send_error(413 if length > MAX_QUERY else 411)
                return
            query = self.rfile.read(length)
            with tempfile.NamedTemporaryFile(dir=folder, suffix=".tsq", delete=False) as f:
                f.write(query)
            reply = f.name[:-4] + ".tsr"
            try:
                made = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", config, "-queryfile", f.name, "-out", reply],
                    capture_output=True, timeout=30,
                )
                if made.returncode != 0:
                    sys.stderr.write(made.stderr.decode(errors="replace"))
                    self.send_error(400, "not a time-stamp query")
                    return
                with open(reply, "rb") as r:
                    body = r.read()
            finally:
                for name in (f.name, reply):
                    if os.path.exists(name):
                        os.remove(name)
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, format, *args):
            sys.stderr.write("%s %s\n" % (self.address_string(), format % args))

    return Handler


def main():
    parser = argparse.ArgumentParser(description="RFC 3161 time-stamping service on loopback")
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--chain")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--bind", default="127.0.0.1")
    options = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with tempfile.TemporaryDirectory() as folder:
        paths = [os.path.abspath(p) if p else None for p in (options.cert, options.key, options.chain)]
        config = write_config(folder, *paths)
        server = http.server.ThreadingHTTPServer((options.bind, options.port), handler_for(config, folder))
        print("Listening on http://%s:%d" % (options.bind, server.server_address[1]), flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
        finally:
            server.server_close()


if __name__ == "__main__":
    main()
