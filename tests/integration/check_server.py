#!/usr/bin/python3
"""The connectivity-check endpoints, served on loopback for a private network.

    check_server.py [PORT]

Listens on 127.0.0.1:PORT (80 when not given) and answers every GET as the
real check hosts do: 204 with no body on /generate_204, 200 with a small
page on /, 404 elsewhere. Prints "ready" once it listens, and on standard error
one line per request: the Host header, the path and the status, so a test
can tell which checks arrived. Ends on SIGTERM.
"""
import signal
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path == "/generate_204":
            status, body = 204, b""
        elif self.path == "/":
            status, body = 200, b"<html><body>ok</body></html>\n"
        else:
            status, body = 404, b"not found\n"
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        print(self.headers.get("Host", ""), self.path, status, file=sys.stderr, flush=True)

    def log_message(self, *args):
        pass  # one line per request is printed above


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 80
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
