"""The front of the test mirror: HTTPS on the mirror's address, every request passed to the
registry behind it over plain HTTP on loopback, and one JSON line per request appended to the
record: the host name asked for, the method, the path, the answer's status and the user of the
request's Basic credentials (the registry itself logs no user name).

Run inside a throwaway host as `python3 mirror_proxy.py CERT KEY ADDRESS UPSTREAM RECORD`; it
writes RECORD.ready once it listens.
"""

from __future__ import annotations

import base64
import binascii
import http.client
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HOP_BY_HOP = {"connection", "keep-alive", "transfer-encoding", "te", "upgrade",
              "proxy-connection", "content-length"}


def basic_user(header: str) -> str:
    """The user of Basic credentials, "" without them, "?" when they cannot be read."""
    if not header.startswith("Basic "):
        return ""
    try:
        return base64.b64decode(header[6:], validate=True).decode().split(":", 1)[0]
    except (binascii.Error, UnicodeDecodeError):
        return "?"


def serve(cert: str, key: str, address: str, upstream: str, record: str) -> None:
    lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def forward(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else None
            connection = http.client.HTTPConnection(upstream, timeout=60)
            connection.putrequest(self.command, self.path, skip_host=True,
                                  skip_accept_encoding=True)
            # Every header as sent, repeated ones (Accept) each on its own.
            for name, value in self.headers.items():
                if name.lower() not in HOP_BY_HOP:
                    connection.putheader(name, value)
            if body is not None:
                connection.putheader("Content-Length", str(len(body)))
            connection.endheaders(body)
            answer = connection.getresponse()
            data = answer.read()
            connection.close()
            entry = {
                "host": (self.headers.get("Host") or "").split(":")[0],
                "method": self.command, "path": self.path, "status": answer.status,
                "user": basic_user(self.headers.get("Authorization") or ""),
            }
            with lock, open(record, "a") as f:
                f.write(json.dumps(entry) + "\n")
            self.send_response(answer.status)
            for name, value in answer.getheaders():
                if name.lower() not in HOP_BY_HOP:
                    self.send_header(name, value)
            # A HEAD answer tells the length the GET would have.
            if self.command == "HEAD":
                self.send_header("Content-Length", answer.getheader("Content-Length") or "0")
            else:
                self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)

        do_GET = do_HEAD = do_POST = do_PUT = do_PATCH = do_DELETE = forward

    server = ThreadingHTTPServer((address, 443), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(record + ".ready", "w"):
        pass
    server.serve_forever()


if __name__ == "__main__":
    serve(*sys.argv[1:6])
