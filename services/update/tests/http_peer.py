#!/usr/bin/python3
"""A static HTTP server on 127.0.0.1 for the update control's tests.

http_peer.py ROOT [PATH BYTES]: serves ROOT on a free port, prints the port, and ends when
its standard input closes. With PATH, that file stalls: its headers and first BYTES go out,
then nothing more while the connection stays open."""
import functools
import http.server
import os
import select
import sys
import threading

stalled = sys.argv[2] if len(sys.argv) > 3 else None
stall_after = int(sys.argv[3]) if stalled else 0


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass

    def do_GET(self):
        if stalled is None or self.path.lstrip("/") != stalled:
            return super().do_GET()
        with open(os.path.join(sys.argv[1], stalled), "rb") as f:
            content = f.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        self.wfile.write(content[:stall_after])
        self.wfile.flush()
        while True:  # until the client gives up
            readable, _, _ = select.select([self.connection], [], [], 1.0)
            if readable and not self.connection.recv(4096):
                return


handler = functools.partial(QuietHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)


def end_with_stdin():
    sys.stdin.read()
    os._exit(0)


threading.Thread(target=end_with_stdin, daemon=True).start()
server.serve_forever()
