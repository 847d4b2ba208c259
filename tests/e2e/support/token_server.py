"""A token endpoint for the end-to-end tests: HTTPS on loopback inside a throwaway host.

Run inside the host (by the set-up hook) as `python3 token_server.py CONFIG`, it listens on
each listener's address with that listener's certificate, offers h2 and http/1.1 through ALPN,
answers every GET from a table of routes keyed by path, and appends one JSON line per request
to the record file: the listener, the name the client asked for (SNI), the protocol chosen
through ALPN, the request line and the headers in the order sent.

A route is a dict:
  status, body (text), headers (dict)   a plain answer with Content-Length
  json                                  the body as JSON, with Content-Type application/json
  gzip: true                            the body compressed, with Content-Encoding: gzip
  location                              a Location header
  truncate: N                           announce N more bytes than the body has, then close
  raw (text)                            written as it is instead of an HTTP answer, then close
  hang: true                            read the request and never answer
  delay: S                              wait S seconds before answering
  endless: true                         a chunked body that never ends
  endless_line (text)                   written as it is, then "a" without end: a line of the
                                        answer that never ends
  size: N                               a body of N bytes, "x" repeated
  authorization, otherwise              the route applies only to a request whose
                                        Authorization header is exactly that text; any other
                                        request gets the route "otherwise"
A route keyed "NAME/PATH" answers only the requests for that name (SNI), before one keyed
"/PATH". A listener with "stall" takes connections and never starts the TLS handshake.
Unknown paths get 404.

From a test, TokenServer(...).install(host) writes the certificates, the configuration,
/etc/hosts, the CA bundle and the set-up hook into the host; requests() reads the record.
"""

from __future__ import annotations

import gzip
import json
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
TEST_DIR = "/opt/zorvo-test"
SERVER_DIR = TEST_DIR + "/token-server"
CONFIG = SERVER_DIR + "/config.json"
RECORD = SERVER_DIR + "/requests.jsonl"
READY = SERVER_DIR + "/ready"
LOG = SERVER_DIR + "/server.log"

API_HOST = "api.quelm.example"
TOKEN_PATH = "/openapi/v1/auth/token"

# ---- inside the host -----------------------------------------------------------------------


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        sys.stderr.write("%s %s\n" % (self.server.listener["address"], format % args))

    def do_GET(self):  # noqa: N802 - the base class's name
        tls = self.connection
        entry = {
            "listener": self.server.listener["address"],
            "sni": getattr(tls, "requested_name", None),
            "alpn": tls.selected_alpn_protocol(),
            "method": self.command,
            "target": self.path,
            "version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.items()],
        }
        with self.server.record_lock, open(RECORD, "a") as record:
            record.write(json.dumps(entry) + "\n")
        path = self.path.split("?", 1)[0]
        routes = self.server.routes
        route = routes.get(f"{entry['sni']}{path}", routes.get(path, {"status": 404, "body": ""}))
        while "authorization" in route and self.headers.get("Authorization") != route[
            "authorization"
        ]:
            route = route["otherwise"]
        self._answer(route)

    def _answer(self, route):
        time.sleep(route.get("delay", 0))
        if route.get("hang"):
            while True:
                time.sleep(60)
        if route.get("endless"):
            self.send_response(route.get("status", 200))
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"x" * 65536
            try:
                while True:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            except OSError:
                self.close_connection = True
                return
        if "endless_line" in route:
            try:
                self.wfile.write(route["endless_line"].encode())
                filler = b"a" * 65536
                while True:
                    self.wfile.write(filler)
            except OSError:
                self.close_connection = True
                return
        if "raw" in route:
            self.wfile.write(route["raw"].encode())
            self.wfile.flush()
            self.close_connection = True
            return
        headers = dict(route.get("headers", {}))
        if "json" in route:
            body = json.dumps(route["json"]).encode()
            headers.setdefault("Content-Type", "application/json")
        elif "size" in route:
            body = b"x" * route["size"]
        else:
            body = route.get("body", "").encode()
        if route.get("gzip"):
            body = gzip.compress(body)
            headers["Content-Encoding"] = "gzip"
        if "location" in route:
            headers["Location"] = route["location"]
        self.send_response(route.get("status", 200))
        for key, value in headers.items():
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body) + route.get("truncate", 0)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        if route.get("truncate"):
            self.close_connection = True


class _Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, listener, routes, record_lock):
        self.listener = listener
        self.routes = routes
        self.record_lock = record_lock
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(listener["cert"], listener["key"])
        context.set_alpn_protocols(["h2", "http/1.1"])

        def remember_name(tls, name, _context):
            tls.requested_name = name

        context.sni_callback = remember_name
        self.context = context
        super().__init__((listener["address"], listener.get("port", 443)), _Handler)

    def finish_request(self, request, client_address):
        if self.listener.get("stall"):
            # Takes the connection and never starts the handshake.
            while True:
                time.sleep(60)
        # The handshake runs in the request's own thread; a client that refuses the
        # certificate ends only that thread.
        request.settimeout(20)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            sys.stderr.write(f"handshake failed: {error}\n")
            return
        tls.settimeout(None)
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass


def serve(config_path: str) -> None:
    with open(config_path) as f:
        config = json.load(f)
    lock = threading.Lock()
    servers = [_Server(listener, config["routes"], lock) for listener in config["listeners"]]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(READY, "w") as f:
        f.write("ready\n")
    threading.Event().wait()


# ---- from a test ---------------------------------------------------------------------------


def hosts_file(names_by_address: dict[str, list[str]]) -> str:
    lines = ["127.0.0.1 localhost"]
    lines += [f"{address} {' '.join(names)}" for address, names in names_by_address.items()]
    return "\n".join(lines) + "\n"


def start_script() -> str:
    """Shell lines for the set-up hook: start the server and wait until it listens."""
    return (
        f"rm -f {READY}\n"
        f"/usr/bin/python3 {HERE}/token_server.py {CONFIG} >{LOG} 2>&1 &\n"
        f"for i in $(seq 200); do [ -e {READY} ] && break; sleep 0.05; done\n"
        f"[ -e {READY} ]\n"
    )


class TokenServer:
    """The token endpoint on 127.0.0.1:443 for api.quelm.example and its subdomains, and a
    second listener on 127.0.0.2:443 for other.example ("another host")."""

    def __init__(self, pki, routes: dict, cert: tuple[bytes, bytes] | None = None,
                 stall: bool = False, addresses: tuple[str, ...] = ("127.0.0.1", "127.0.0.2"),
                 stalled: tuple[str, ...] = ()):
        self.pki = pki
        self.routes = routes
        self.stall = stall
        self.stalled = stalled  # the listeners that stall, when not all of them do
        self.addresses = addresses
        self.cert = cert or pki.trusted.issue(
            [API_HOST, f"sub.{API_HOST}", "other.example"]
        )

    def install(self, host, extra_setup: str = "", extra_hosts: dict | None = None) -> None:
        cert, key = self.cert
        host.write(f"{SERVER_DIR}/server.crt", cert)
        host.write(f"{SERVER_DIR}/server.key", key, mode=0o600)
        listeners = [
            {"address": address, "cert": f"{SERVER_DIR}/server.crt",
             "key": f"{SERVER_DIR}/server.key", "stall": self.stall or address in self.stalled}
            for address in self.addresses
        ]
        host.write(CONFIG, json.dumps({"listeners": listeners, "routes": self.routes}))
        host.write(RECORD, "")
        names = {"127.0.0.1": [API_HOST, f"sub.{API_HOST}"], "127.0.0.2": ["other.example"]}
        for address, more in (extra_hosts or {}).items():
            names.setdefault(address, []).extend(more)
        host.write("/etc/hosts", hosts_file(names))
        host.write("/etc/ssl/certs/ca-certificates.crt", self.pki.bundle())
        host.hook("setup.sh", start_script() + extra_setup)

    @staticmethod
    def requests(host) -> list[dict]:
        text = host.text(RECORD) or ""
        return [json.loads(line) for line in text.splitlines()]


if __name__ == "__main__":
    serve(sys.argv[1])
