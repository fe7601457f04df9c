#!/usr/bin/env python3
"""An ACME server on 127.0.0.1 that refuses every new order with Let's
Encrypt's rate-limit problem, for the end-to-end test of a rate-limited
renewal with the real lego. It answers the directory, nonces and account
look-ups as a CA would (it checks no signature: nothing is issued), and every
new order with HTTP 429, a Retry-After header and a problem document of type
urn:ietf:params:acme:error:rateLimited whose detail names the time the limit
lifts, as Let's Encrypt's does. Each new order is counted in COUNT_FILE.

Usage: rate_limited_acme.py PORT CERT KEY COUNT_FILE RETRY_AFTER_TEXT
"""
import http.server
import json
import ssl
import sys

port, cert, key, count_file, retry_after = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
base = f"https://127.0.0.1:{port}"
nonce = [0]
RETRY_AFTER_SECONDS = sys.argv[6] if len(sys.argv) > 6 else "3600"


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def _send(self, status, body=None, ctype="application/json", headers=()):
        nonce[0] += 1
        self.send_response(status)
        self.send_header("Replay-Nonce", f"nonce-{nonce[0]}")
        self.send_header("Cache-Control", "no-store")
        for k, v in headers:
            self.send_header(k, v)
        data = b"" if body is None else json.dumps(body).encode()
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def do_HEAD(self):
        self._send(200)

    def do_GET(self):
        if self.path == "/dir":
            self._send(200, {"newNonce": base + "/nonce", "newAccount": base + "/new-acct",
                             "newOrder": base + "/new-order", "revokeCert": base + "/revoke",
                             "keyChange": base + "/key-change"})
        elif self.path == "/nonce":
            self._send(204)
        else:
            self._send(404, {"type": "urn:ietf:params:acme:error:malformed", "detail": "not found", "status": 404},
                       "application/problem+json")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(min(length, 1 << 20))
        if self.path == "/new-acct":
            self._send(200, {"status": "valid", "contact": [], "orders": base + "/orders/1"},
                       headers=[("Location", base + "/acct/1")])
        elif self.path.startswith("/acct/"):
            self._send(200, {"status": "valid", "contact": [], "orders": base + "/orders/1"})
        elif self.path == "/new-order":
            with open(count_file, "a") as f:
                f.write("order\n")
            self._send(429, {"type": "urn:ietf:params:acme:error:rateLimited", "status": 429,
                             "detail": "too many certificates (5) already issued for this exact set of identifiers "
                                       f"in the last 168h0m0s, retry after {retry_after}: see "
                                       "https://letsencrypt.org/docs/rate-limits/#new-certificates-per-exact-set-of-hostnames"},
                       "application/problem+json", headers=[("Retry-After", RETRY_AFTER_SECONDS)])
        else:
            self._send(404, {"type": "urn:ietf:params:acme:error:malformed", "detail": "not found", "status": 404},
                       "application/problem+json")


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
server.serve_forever()
