#!/usr/bin/env python3
"""A small HTTP server for the resource tests: listens on 127.0.0.1 at a free port, prints the port,
and serves the paths the tests ask for. GET /_hits/<path> tells how often <path> was asked for.
With "--tls CERT KEY [TARGET]" it speaks https; TARGET is the http URL that /to-http redirects to."""
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

hits = {}
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=(), length=True):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)

    def do_GET(self):
        path = self.path
        if path.startswith("/_hits/"):
            with lock:
                n = hits.get(path[len("/_hits"):], 0)
            return self.reply(200, str(n).encode())
        with lock:
            hits[path] = hits.get(path, 0) + 1
            n = hits[path]
        if path.startswith("/hello"):
            return self.reply(200, b"hello %d" % n, [("Content-Type", "text/plain")])
        if path == "/etag":
            # Answers a repeated request as unchanged, whatever it asked.
            if n == 1:
                return self.reply(200, b"version 1", [("ETag", '"v1"')])
            return self.reply(304, b"", [("ETag", '"v1"')], length=False)
        if path == "/redirect":
            return self.reply(302, b"", [("Location", "/hello-redirected")])
        if path.startswith("/loop/"):
            step = int(path[len("/loop/"):])
            return self.reply(302, b"", [("Location", "/loop/%d" % (step + 1))])
        if path == "/silent":
            # Accepts and reads the request, then never answers.
            time.sleep(120)
            return
        if path == "/trickle":
            # A body of 100 bytes announced, then one byte every 3 s.
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            try:
                for _ in range(100):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(3)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if path == "/to-http":
            return self.reply(302, b"", [("Location", redirect_target + "/hello-downgraded")])
        if path == "/slow":
            time.sleep(12)
            return self.reply(200, b"late")
        if path.startswith("/big"):
            size = 2 * 1024 * 1024
            announced = path == "/big"
            self.send_response(200)
            if announced:
                self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b"x" * 65536
            try:
                for _ in range(size // len(chunk)):
                    self.wfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if path == "/empty":
            return self.reply(200, b"")
        if path == "/binary":
            return self.reply(200, bytes(range(256)) * 4)
        return self.reply(404, b"<html>not here</html>")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        with lock:
            hits[self.path] = hits.get(self.path, 0) + 1
        return self.reply(200, b"posted:" + body)


class Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests


redirect_target = ""


def main():
    global redirect_target
    server = Server(("127.0.0.1", 0), Handler)
    if len(sys.argv) >= 4 and sys.argv[1] == "--tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        server.socket = context.wrap_socket(server.socket, server_side=True)
        redirect_target = sys.argv[4] if len(sys.argv) >= 5 else ""
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
