#!/usr/bin/python3
"""A static HTTP server on 127.0.0.1 for the update control's tests.

http_peer.py ROOT: serves ROOT on a free port, prints the port, and ends when its
standard input closes."""
import functools
import http.server
import os
import sys
import threading

class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass


handler = functools.partial(QuietHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)


def end_with_stdin():
    sys.stdin.read()
    os._exit(0)


threading.Thread(target=end_with_stdin, daemon=True).start()
server.serve_forever()
