#!/usr/bin/python3
"""An anonymous FTP server on 127.0.0.1 for the update client's tests.

ftp_peer.py ROOT LOG: serves ROOT read-only on a free port, prints the port, appends
every command it receives to LOG, and ends when its standard input closes."""
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.log import config_logging
from pyftpdlib.servers import FTPServer

root, log = sys.argv[1], sys.argv[2]
config_logging(level=logging.WARNING)


class LoggingHandler(FTPHandler):
    def pre_process_command(self, line, cmd, arg):
        with open(log, "a") as out:
            out.write(line + "\n")
        return super().pre_process_command(line, cmd, arg)


authorizer = DummyAuthorizer()
authorizer.add_anonymous(root)
LoggingHandler.authorizer = authorizer
server = FTPServer(("127.0.0.1", 0), LoggingHandler)
print(server.address[1], flush=True)


def end_with_stdin():
    sys.stdin.read()
    os._exit(0)


threading.Thread(target=end_with_stdin, daemon=True).start()
server.serve_forever()
