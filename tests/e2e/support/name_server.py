"""A name server for the end-to-end tests: DNS over UDP on 127.0.0.1:53 inside a throwaway host.

Run inside the host (by the set-up hook) as `python3 name_server.py CONFIG`, it answers A
queries for the names in the configuration's "names" table, an empty answer for their other
record types and NXDOMAIN for every other name, and appends each question's name and type to the
record file, one line each. With "silent" it records the questions and never answers.
"""

from __future__ import annotations

import json
import os
import socket
import struct
import sys

TEST_DIR = "/opt/zorvo-test"
CONFIG = TEST_DIR + "/name-server.json"
RECORD = TEST_DIR + "/name-server.log"
READY = TEST_DIR + "/name-server.ready"
TYPE_A = 1


def question(packet: bytes) -> tuple[str, int, int]:
    """The queried name, the record type and the offset after the question."""
    labels, i = [], 12
    while packet[i]:
        labels.append(packet[i + 1 : i + 1 + packet[i]].decode("ascii").lower())
        i += 1 + packet[i]
    qtype, _qclass = struct.unpack("!HH", packet[i + 1 : i + 5])
    return ".".join(labels), qtype, i + 5


def answer(packet: bytes, table: dict[str, str]) -> bytes:
    name, qtype, end = question(packet)
    (ident,) = struct.unpack("!H", packet[:2])
    known = name in table
    records = b""
    count = 0
    if known and qtype == TYPE_A:
        # A pointer to the name in the question, type A, class IN, one minute, four bytes.
        records = struct.pack("!HHHIH", 0xC00C, TYPE_A, 1, 60, 4) + socket.inet_aton(table[name])
        count = 1
    flags = 0x8180 if known else 0x8183  # a response, recursion offered; NXDOMAIN if unknown
    header = struct.pack("!HHHHHH", ident, flags, 1, count, 0, 0)
    return header + packet[12:end] + records


def serve(config_path: str) -> None:
    with open(config_path) as f:
        config = json.load(f)
    table = {name.lower(): address for name, address in config.get("names", {}).items()}
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", 53))
    with open(READY, "w") as f:
        f.write("ready\n")
    while True:
        packet, client = server.recvfrom(512)
        try:
            name, qtype, _ = question(packet)
            with open(RECORD, "a") as record:
                record.write(f"{name} {qtype}\n")
            if not config.get("silent"):
                server.sendto(answer(packet, table), client)
        except (IndexError, UnicodeDecodeError, struct.error):
            continue


def install(host, names: dict[str, str], silent: bool = False) -> str:
    """Writes the configuration into the host; gives the shell lines for the set-up hook that
    start the server and wait until it listens."""
    here = os.path.dirname(os.path.abspath(__file__))
    host.write(CONFIG, json.dumps({"names": names, "silent": silent}))
    return (
        f"rm -f {READY}\n"
        f"/usr/bin/python3 {here}/name_server.py {CONFIG} >/dev/null 2>&1 &\n"
        f"for i in $(seq 200); do [ -e {READY} ] && break; sleep 0.05; done\n"
        f"[ -e {READY} ]\n"
    )


if __name__ == "__main__":
    serve(sys.argv[1])
