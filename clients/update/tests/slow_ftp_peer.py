#!/usr/bin/python3
"""A small FTP server on 127.0.0.1 that sends one file slowly, for the update client's tests.

slow_ftp_peer.py ROOT PATH MODE: serves ROOT read-only (anonymous, passive mode) on a free
port, prints the port, and ends when its standard input closes. Every file goes out whole
at once, except PATH, which goes out as MODE says:
  drip:SECONDS  one byte every SECONDS
  stall:BYTES   its first BYTES, then nothing more while the connection stays open
  steady:RATE   RATE blanks a second, without end"""
import os
import select
import socket
import sys
import threading
import time

root, slow_path, mode = sys.argv[1], sys.argv[2], sys.argv[3]
kind, _, value = mode.partition(":")


def local(path):
    """The file a request names, or None: nothing outside ROOT is served."""
    full = os.path.realpath(os.path.join(root, path.lstrip("/")))
    if not full.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(full):
        return None
    return full


def wait_for_close(data):
    while True:
        readable, _, _ = select.select([data], [], [], 1.0)
        if readable and not data.recv(4096):
            return


def send(data, path, full):
    with open(full, "rb") as f:
        content = f.read()
    if path != slow_path:
        data.sendall(content)
    elif kind == "drip":
        for byte in content:
            data.sendall(bytes([byte]))
            time.sleep(float(value))
    elif kind == "stall":
        data.sendall(content[: int(value)])
        wait_for_close(data)
    elif kind == "steady":
        piece = b" " * max(1, int(value) // 10)
        while True:
            data.sendall(piece)
            time.sleep(0.1)


def session(control):
    def reply(line):
        control.sendall((line + "\r\n").encode())

    passive = None
    try:
        reply("220 ready")
        for raw in control.makefile("rb"):
            command, _, argument = raw.decode("latin-1").rstrip("\r\n").partition(" ")
            command = command.upper()
            if command == "USER":
                reply("331 any password")
            elif command == "PASS":
                reply("230 logged in")
            elif command == "PWD":
                reply('257 "/"')
            elif command == "TYPE":
                reply("200 type set")
            elif command == "PASV":
                passive = socket.create_server(("127.0.0.1", 0))
                port = passive.getsockname()[1]
                reply("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port >> 8, port & 255))
            elif command == "SIZE":
                full = local(argument)
                reply("213 %d" % os.path.getsize(full) if full else "550 no such file")
            elif command == "RETR":
                full = local(argument)
                if full is None or passive is None:
                    reply("550 no such file")
                    continue
                reply("150 sending")
                data, _ = passive.accept()
                passive.close()
                passive = None
                try:
                    send(data, argument, full)
                finally:
                    data.close()
                reply("226 sent")
            elif command == "QUIT":
                reply("221 bye")
                return
            else:
                reply("502 not here")
    except OSError:
        pass  # the client gave up
    finally:
        control.close()


listener = socket.create_server(("127.0.0.1", 0))
print(listener.getsockname()[1], flush=True)


def end_with_stdin():
    sys.stdin.read()
    os._exit(0)


threading.Thread(target=end_with_stdin, daemon=True).start()
while True:
    connection, _ = listener.accept()
    threading.Thread(target=session, args=(connection,), daemon=True).start()
