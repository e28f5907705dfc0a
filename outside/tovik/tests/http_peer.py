#!/usr/bin/python3
"""A static HTTP server on 127.0.0.1 for the download library's and the update control's tests.

http_peer.py ROOT [USER:PASSWORD]: serves ROOT on a free port, prints the port, and ends
when its standard input closes. With USER:PASSWORD it is a proxy instead: it answers only
requests in absolute form (GET http://any.host/path, served from ROOT by path) that carry
those credentials (407 otherwise), and refuses requests meant for a server (400).
http_peer.py ROOT --stall PATH BYTES: a server whose file PATH stalls: its headers and
first BYTES go out, then nothing more while the connection stays open."""
import base64
import functools
import http.server
import os
import select
import sys
import threading
import urllib.parse


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    credentials = None
    stalled = None
    stall_after = 0

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        if self.credentials is not None:
            if not self.path.startswith("http://"):
                self.send_error(400, "not a proxy request")
                return
            wanted = "Basic " + base64.b64encode(self.credentials.encode()).decode()
            if self.headers.get("Proxy-Authorization") != wanted:
                self.send_response(407)
                self.send_header("Proxy-Authenticate", 'Basic realm="updates"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.path = urllib.parse.urlsplit(self.path).path
        if self.stalled is not None and self.path.lstrip("/") == self.stalled:
            self.stall()
            return
        super().do_GET()

    def stall(self):
        with open(os.path.join(sys.argv[1], self.stalled), "rb") as f:
            content = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        self.wfile.write(content[:self.stall_after])
        self.wfile.flush()
        while True:  # until the client gives up
            readable, _, _ = select.select([self.connection], [], [], 1.0)
            if readable and not self.connection.recv(4096):
                return


if len(sys.argv) > 4 and sys.argv[2] == "--stall":
    QuietHandler.stalled = sys.argv[3]
    QuietHandler.stall_after = int(sys.argv[4])
elif len(sys.argv) > 2:
    QuietHandler.credentials = sys.argv[2]
handler = functools.partial(QuietHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)


def end_with_stdin():
    sys.stdin.read()
    os._exit(0)


threading.Thread(target=end_with_stdin, daemon=True).start()
server.serve_forever()
