#!/usr/bin/env python3
"""A web server for the tests of web sources, on 127.0.0.1 only.

Serves the files of --root, and these paths besides:
  /redirect/N/PATH   N redirects (302), then PATH of the root
  /status/CODE       an empty response with that status
  /hang              accepts the request and never answers
  /big               100 MB of text, chunked (no length given)
  /biglength         100 MB of text with its length given
  /gzip/PATH         PATH gzip-encoded (Content-Encoding: gzip)
  /chunked/PATH      PATH in chunks of 7 bytes
  /typed/T/S/PATH    PATH declared as the media type T/S
It writes the port it listens on to --port-file, and one line per request
("connection-id path user-agent") to --log. With --cert and --key it
speaks https.
"""
import argparse
import gzip
import http.server
import os
import ssl
import sys
import threading
import time

BIG = 100 * 1024 * 1024


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keeps connections open between requests

    def log_message(self, *args):
        pass

    def log_request_line(self):
        with self.server.log_lock, open(self.server.log_path, "a") as log:
            log.write("%d %s %s\n" % (id(self.connection), self.path, self.headers.get("User-Agent", "-")))

    def send_body(self, body, content_type="text/html", extra=()):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def root_file(self, path):
        full = os.path.join(self.server.root, path.lstrip("/"))
        with open(full, "rb") as f:
            return f.read()

    def do_GET(self):
        self.log_request_line()
        parts = self.path.split("/")
        if parts[1] == "redirect":
            n = int(parts[2])
            rest = "/".join(parts[3:])
            self.send_response(302)
            self.send_header("Location", "/redirect/%d/%s" % (n - 1, rest) if n > 1 else "/" + rest)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif parts[1] == "status":
            self.send_response(int(parts[2]))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif parts[1] == "hang":
            time.sleep(3600)
        elif parts[1] == "big":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            block = b"x" * 65535 + b"\n"
            try:
                for _ in range(BIG // len(block)):
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
                self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
        elif parts[1] == "biglength":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(BIG))
            self.end_headers()
            try:
                block = b"y" * 65536
                for _ in range(BIG // len(block)):
                    self.wfile.write(block)
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
        elif parts[1] == "gzip":
            body = gzip.compress(self.root_file("/".join(parts[2:])))
            self.send_body(body, extra=[("Content-Encoding", "gzip")])
        elif parts[1] == "chunked":
            body = self.root_file("/".join(parts[2:]))
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(body), 7):
                piece = body[i:i + 7]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif parts[1] == "typed":
            self.send_body(self.root_file("/".join(parts[4:])), parts[2] + "/" + parts[3])
        else:
            super().do_GET()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    a = p.parse_args()

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

    server = Server(("127.0.0.1", 0), lambda *args: Handler(*args, directory=a.root))
    server.root = a.root
    server.log_path = a.log
    server.log_lock = threading.Lock()
    if a.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(a.cert, a.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(a.port_file + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(a.port_file + ".part", a.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
