#!/usr/bin/env python3
"""A webhook receiver for the tests, listening on 127.0.0.1 only.

serve: answers POST and GET by the request path and query, and appends one JSON line per
request to the log file:
  /ok                        204, no body
  /status?code=N&body=TEXT   status N with TEXT as the body (and a Retry-After
                             header with &retry_after=VALUE)
  /big?code=N&size=S         status N with S bytes of digits "0123456789..." as the body
  /redirect                  301 to /ok (a client must not follow it)
  /hang                      reads the request and never answers
  /slow?ms=N                 204 after N milliseconds
Each log line holds the method, path, header list (names as received), the
body in base64, the client's port (one port per connection) and, when a
secret file is given, whether the signature verifies with Python's hmac.

verify: checks one signature independently, exit 0 when it verifies, 1 when not.
"""

import argparse
import base64
import hashlib
import hmac
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse


def signature(secret: bytes, timestamp: bytes, body: bytes) -> str:
    return "sha256=" + hmac.new(secret, timestamp + b"." + body, hashlib.sha256).hexdigest()


def verifies(secret: bytes, timestamp: bytes, body: bytes, sig: str) -> bool:
    return hmac.compare_digest(signature(secret, timestamp, body), sig)


def read_secret(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read().strip()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        entry = {
            "method": self.command,
            "path": url.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body_b64": base64.b64encode(body).decode(),
            "client_port": self.client_address[1],
        }
        secret_file = self.server.secret_file
        if secret_file:
            ts = (self.headers.get("X-QX-Timestamp") or "").encode()
            sig = self.headers.get("X-QX-Signature") or ""
            entry["verified"] = os.path.exists(secret_file) and verifies(read_secret(secret_file), ts, body, sig)
        with self.server.log_lock:
            with open(self.server.log_path, "a") as log:
                log.write(json.dumps(entry) + "\n")

        if url.path == "/hang":
            time.sleep(3600)
            return
        if url.path == "/ok":
            self.answer(204, b"")
        elif url.path == "/slow":
            time.sleep(int(query.get("ms", ["0"])[0]) / 1000)
            self.answer(204, b"")
        elif url.path == "/status":
            extra = [("Retry-After", query["retry_after"][0])] if "retry_after" in query else []
            self.answer(int(query.get("code", ["200"])[0]), query.get("body", [""])[0].encode(), extra)
        elif url.path == "/big":
            size = int(query.get("size", ["0"])[0])
            self.answer(int(query.get("code", ["500"])[0]), (b"0123456789" * (size // 10 + 1))[:size])
        elif url.path == "/redirect":
            self.answer(301, b"moved", [("Location", "/ok")])
        else:
            self.answer(404, b"no such path")

    do_GET = do_POST

    def answer(self, code, body, extra=()):
        self.send_response(code)
        for k, v in extra:
            self.send_header(k, v)
        if code not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and code not in (204, 304):
            self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def serve(args):
    server = Server(("127.0.0.1", args.port), Handler)
    server.log_path = args.log
    server.log_lock = threading.Lock()
    server.secret_file = args.secret_file
    if args.tls_cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, args.port_file)
    server.serve_forever()


def verify(args):
    secret = read_secret(args.secret_file)
    with open(args.body_file, "rb") as f:
        body = f.read()
    sys.exit(0 if verifies(secret, args.timestamp.encode(), body, args.signature) else 1)


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("serve")
    s.add_argument("--port", type=int, default=0)
    s.add_argument("--port-file", required=True)
    s.add_argument("--log", required=True)
    s.add_argument("--secret-file")
    s.add_argument("--tls-cert")
    s.add_argument("--tls-key")
    v = sub.add_parser("verify")
    v.add_argument("--secret-file", required=True)
    v.add_argument("--timestamp", required=True)
    v.add_argument("--signature", required=True)
    v.add_argument("--body-file", required=True)
    args = p.parse_args()
    serve(args) if args.cmd == "serve" else verify(args)


if __name__ == "__main__":
    main()
