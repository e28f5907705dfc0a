"""A stand-in for the reporting service, on loopback, for one test.

    soap_peer.py MODE RECORD_DIR

Prints the port it listens on, then records each request as RECORD_DIR/<n>.request
(method, path, headers, and how its own XML parser reads the body) and <n>.body, and
answers as MODE says: true, false, fault (a SOAP fault, status 500), http500 (a plain
server error), garbage (status 200, not XML) or silent (never answers).
"""
import http.server
import os
import sys
import time
import xml.etree.ElementTree as ElementTree

XSI_NIL = "{http://www.w3.org/2001/XMLSchema-instance}nil"
SERVICE = "http://tempuri.org/"


def reading(body):
    """The body as this parser reads it: one line per element, depth first."""
    try:
        root = ElementTree.fromstring(body)
    except ElementTree.ParseError:
        return ["parsed 0"]
    lines = ["parsed 1"]

    def walk(element, depth):
        nil = 1 if element.get(XSI_NIL) in ("1", "true") else 0
        text = (element.text or "").encode("utf-8").hex()
        lines.append("element %d %s %d %s" % (depth, element.tag, nil, text))
        for child in element:
            walk(child, depth + 1)

    walk(root, 0)
    return lines


def envelope(inner):
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">'
            "<soap:Body>%s</soap:Body></soap:Envelope>" % inner).encode("utf-8")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    mode = "true"
    record_dir = "."
    count = 0

    def log_message(self, *args):
        pass

    def record(self, body):
        Handler.count += 1
        base = os.path.join(Handler.record_dir, str(Handler.count))
        lines = ["method " + self.command, "path " + self.path]
        lines += ["header %s: %s" % (name, value) for name, value in self.headers.items()]
        lines += reading(body)
        with open(base + ".body", "wb") as out:
            out.write(body)
        with open(base + ".tmp", "w", encoding="utf-8") as out:
            out.write("\n".join(lines) + "\n")
        os.rename(base + ".tmp", base + ".request")

    def answer(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.record(body)
        operation = self.headers.get("SOAPAction", "").strip('"')[len(SERVICE):]
        mode = Handler.mode
        if mode == "silent":
            time.sleep(3600)
        elif mode in ("true", "false"):
            self.answer(200, "text/xml; charset=utf-8", envelope(
                '<%sResponse xmlns="%s"><%sResult>%s</%sResult></%sResponse>'
                % (operation, SERVICE, operation, mode, operation, operation)))
        elif mode == "fault":
            self.answer(500, "text/xml; charset=utf-8", envelope(
                "<soap:Fault><faultcode>soap:Server</faultcode>"
                "<faultstring>Server was unable to process request.</faultstring></soap:Fault>"))
        elif mode == "http500":
            self.answer(500, "text/plain", b"Internal Server Error")
        else:
            self.answer(200, "text/xml", b"<<<this is not an answer")


def main():
    Handler.mode, Handler.record_dir = sys.argv[1], sys.argv[2]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
