"""The measurements of bench/run.sh, printed as ratios.

Every comparison is one run that measures its commands side by side, so the ratios come from
the same machine state: the start-up and the account request through bench/Interleave, which
starts each command once per round in a fresh random order, the settings round trip through
hyperfine. Peak memory is the maximum resident set size of the process, the median of a few
runs.

usage: compare.py BUILD_DIR [settings] [SIZE_MB...]   (settings: the settings round trips only)
       compare.py BUILD_DIR startup                    (the size and the start-up only)
"""

from __future__ import annotations

import base64
import json
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e" / "support"))
from throwaway_host import Host  # noqa: E402 - the end-to-end tests' throwaway host
from tls import Pki  # noqa: E402
from token_server import API_HOST, SERVER_DIR, TOKEN_PATH, TokenServer  # noqa: E402

SIZE_LIMIT_MB = 8
DOCKER_CLI = "/usr/bin/docker"  # Debian's docker.io; /usr/local/bin may hold another
# A second server for the account request, one that writes its answer in one piece.
S_SERVER_PORT = 8443

PYTHON_ROUND_TRIP = (
    "import json, sys; "
    "sys.stdout.write(json.dumps(json.load(open(sys.argv[1], encoding='utf-8')), "
    "indent=2, sort_keys=True, ensure_ascii=False))"
)


def interleaved(driver: Path, commands: dict[str, list[str]], rounds: int, warmup: int,
                host: Host | None = None) -> dict[str, float]:
    """Median wall-clock seconds of each named command, all measured in one run of
    bench/Interleave, on this machine or inside the throwaway host. A command's list may
    start with --hide=PATH words (see Interleave.cpp)."""
    args = [str(driver), str(rounds), str(warmup)]
    for index, (name, argv) in enumerate(commands.items()):
        args += ([] if index == 0 else ["::"]) + [name, *argv]
    if host is None:
        result = subprocess.run(args, capture_output=True, timeout=1800)
    else:
        result = host.run(args, timeout=1800)
    if result.returncode != 0:
        raise SystemExit(f"Interleave failed: {result.stderr.decode()}")
    times = {}
    for line in result.stdout.decode().splitlines():
        name, seconds = line.split()
        times[name] = float(seconds)
    return times


def hyperfine(commands: list[tuple[str, list[str]]], runs: int, warmup: int) -> dict[str, float]:
    """Median wall-clock seconds of each named command, all measured in one hyperfine run. The
    commands run without a shell; their output goes through a pipe and is discarded."""
    with tempfile.NamedTemporaryFile(suffix=".json") as export:
        args = ["hyperfine", "-N", "--output=pipe", f"--runs={runs}", f"--warmup={warmup}",
                f"--export-json={export.name}"]
        for name, argv in commands:
            args += ["--command-name", name, " ".join(quote(word) for word in argv)]
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        results = json.load(open(export.name))["results"]
    return {result["command"]: result["median"] for result in results}


def quote(word: str) -> str:
    return "'" + word.replace("'", "'\\''") + "'" if any(c in word for c in " '\"\\") else word


def peak_memory_mb(argv: list[str], runs: int = 3) -> float:
    """GNU time forks from a small process; a child that Python spawned directly would report
    this script's own resident size as its peak."""
    peaks = []
    for _ in range(runs):
        result = subprocess.run(["/usr/bin/time", "--format=%M", "--", *argv],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if result.returncode != 0:
            raise SystemExit(f"{argv[0]} failed: {result.stderr}")
        peaks.append(int(result.stderr.split()[-1]) / 1024)
    return statistics.median(peaks)


def make_settings(path: Path, megabytes: int) -> None:
    """A daemon.json-shaped file of about that size: the mirror list, then many nested entries
    with every kind of JSON value, escapes and non-ASCII text."""
    rng = random.Random(megabytes)
    target = megabytes * 1_000_000
    with open(path, "w", encoding="utf-8") as out:
        out.write('{\n  "registry-mirrors": [\n    "https://docker.quelm.example"\n  ]')
        written, index = 0, 0
        while written < target:
            entry = {
                "auth": "".join(rng.choice("ABCDEFGHabcdefgh0123456789+/") for _ in range(40)),
                "mirrors": [f"https://m{n}.quelm.example/v2/" for n in range(rng.randint(0, 4))],
                "port": rng.randint(1, 65535),
                "weight": round(rng.random() * 100, 6),
                "enabled": rng.random() < 0.5,
                "proxy": None,
                "note": "镜像 <a> & \"b\"\t\\ é " + str(rng.random()),
                "limits": {"max-concurrent": rng.randint(1, 20), "ratio": 1.5e-7,
                           "window": [rng.randint(0, 1000) for _ in range(5)]},
            }
            text = f',\n  "host-{index:07d}": ' + json.dumps(entry, indent=2, ensure_ascii=False)
            out.write(text)
            written += len(text.encode())
            index += 1
        out.write("\n}\n")


def check_round_trip(driver: Path, source: Path) -> None:
    """The driver's output must hold the same value as its input, or the timing means nothing."""
    output = subprocess.run([str(driver), str(source)], check=True, capture_output=True).stdout
    if json.loads(output) != json.load(open(source, encoding="utf-8")):
        raise SystemExit(f"{driver.name} does not give back the value of {source.name}")


def make_wide_object(path: Path, keys: int, shuffled: bool) -> None:
    """One object of that many members, each a short string, with its keys in order or
    shuffled; the shuffled file also gives every hundredth key twice, the later value to win."""
    rng = random.Random(keys)
    names = [f"k{index:07d}" for index in range(keys)]
    members = [(name, f"v{index}") for index, name in enumerate(names)]
    if shuffled:
        members += [(name, "again") for name in names[::100]]
        rng.shuffle(members)
    with open(path, "w", encoding="utf-8") as out:
        out.write("{" + ",".join(f'"{name}":"{value}"' for name, value in members) + "}")


def wide_object(driver: Path, work: Path, keys: int = 1_000_000) -> None:
    """The reader sorts an object's members once when it ends: a shuffled object must cost about
    what a sorted one does, not the square of its size."""
    files = {}
    for shuffled in (False, True):
        source = work / f"wide-{'shuffled' if shuffled else 'sorted'}.json"
        make_wide_object(source, keys, shuffled)
        check_round_trip(driver, source)
        files["shuffled" if shuffled else "sorted"] = source
    times = hyperfine([(name, [str(driver), str(source)]) for name, source in files.items()],
                      runs=5, warmup=1)
    print()
    print(f"One object of {keys:,} members, median of 5 runs")
    for name, source in files.items():
        print(f"  keys {name:<9} {milliseconds(times[name])}"
              f" {times[name] / times['sorted']:6.2f} x sorted"
              f" {peak_memory_mb([str(driver), str(source)]):9.1f} MB peak"
              f" ({source.stat().st_size / 1e6:.1f} MB file)")
        source.unlink()


def milliseconds(seconds: float) -> str:
    return f"{seconds * 1000:10.2f} ms"


def sizes(program: Path) -> None:
    """The program as built and stripped, as release.sh ships it."""
    with tempfile.TemporaryDirectory() as work:
        stripped = Path(work) / "stripped"
        subprocess.run(["strip", "--strip-all", "-o", str(stripped), str(program)], check=True)
        built, shipped = program.stat().st_size, stripped.stat().st_size
    print("Size of the static program")
    print(f"  as built {built / 1e6:6.2f} MB, stripped {shipped / 1e6:6.2f} MB"
          f" (limit {SIZE_LIMIT_MB} MB{'' if shipped < SIZE_LIMIT_MB * 1e6 else ': EXCEEDED'})")
    print()


def relocation_tables(program: Path) -> str:
    """The sizes of the tables the static PIE relocates itself from at every start."""
    dynamic = subprocess.run(["readelf", "--dynamic", str(program)], capture_output=True,
                             text=True, check=True).stdout
    size = {tag: int(value) for tag, value in re.findall(r"\((RELR|RELA|PLTREL)SZ\)\s+(\d+)",
                                                          dynamic)}
    return (f"relocated from RELR {size.get('RELR', 0) / 1e3:.1f} kB,"
            f" RELA {(size.get('RELA', 0) + size.get('PLTREL', 0)) / 1e3:.1f} kB")


def startup(build: Path) -> None:
    program = build / "zorvo-helper"
    names = {
        "true": ["/bin/true"],
        "static-c": [str(build / "HelloStatic")],
        "dynamic-c++": [str(build / "HelloDynamic")],
        "help": [str(program), "--help"],
        "docker": [DOCKER_CLI, "--help"],
        "echo": ["/bin/echo", "Hello from shell!"],
        "check": [str(program), "check"],
    }
    rounds = 500
    times = interleaved(build / "Interleave", names, rounds=rounds, warmup=50)
    help_time = times["help"]
    print(f"Start-up, median of {rounds} rounds, each round in a random order")
    print(f"  /bin/true                      {milliseconds(times['true'])}")
    print(f"  static C hello world           {milliseconds(times['static-c'])}")
    print(f"  dynamic C++ hello world        {milliseconds(times['dynamic-c++'])}")
    print(f"  docker --help (Debian's CLI)   {milliseconds(times['docker'])}")
    print(f"  zorvo-helper --help            {milliseconds(help_time)}"
          f"   {help_time / times['true']:5.2f} x /bin/true"
          f"   {help_time / times['static-c']:5.2f} x the static C hello world"
          f"   {help_time / times['docker']:5.3f} x docker --help")
    print(f"  (the static PIE is {relocation_tables(program)})")
    print(f"  /bin/echo Hello from shell!    {milliseconds(times['echo'])}")
    print(f"  zorvo-helper check             {milliseconds(times['check'])}"
          f"   {times['check'] / times['echo']:5.2f} x /bin/echo"
          f"   {times['check'] / times['true']:5.2f} x /bin/true")
    print("  (check starts echo itself, so it costs at least one echo more than the program)")


def round_trip(driver: Path, sizes: list[int], work: Path) -> None:
    tools = {
        "zorvo-helper": lambda source: [str(driver), str(source)],
        "jq -S .": lambda source: ["jq", "-S", ".", str(source)],
        "python3 json": lambda source: ["/usr/bin/python3", "-c", PYTHON_ROUND_TRIP, str(source)],
    }
    print()
    print("Settings round trip (read, then write sorted and indented), side by side per size")
    print(f"  {'size':>6}  {'tool':<13} {'median time':>13} {'x zorvo':>8} {'peak memory':>12}"
          f" {'x input':>8}")
    table: dict[str, list[tuple[int, float, float]]] = {name: [] for name in tools}
    for size in sizes:
        source = work / f"settings-{size}mb.json"
        make_settings(source, size)
        check_round_trip(driver, source)
        runs = 20 if size <= 1 else 5 if size <= 10 else 3
        times = hyperfine([(name, argv(source)) for name, argv in tools.items()],
                          runs=runs, warmup=1)
        input_mb = source.stat().st_size / 1_000_000
        for name, argv in tools.items():
            memory = peak_memory_mb(argv(source))
            table[name].append((size, times[name], memory))
            print(f"  {size:>3} MB  {name:<13} {milliseconds(times[name])}"
                  f" {times[name] / times['zorvo-helper']:8.2f} {memory:9.1f} MB"
                  f" {memory / input_mb:8.2f}")
        source.unlink()
    if len(sizes) > 1:
        first, last = sizes[0], sizes[-1]
        print()
        print(f"  Growth from {first} MB to {last} MB ({last / first:g} x the input):")
        for name, rows in table.items():
            (_, time0, memory0), (_, time1, memory1) = rows[0], rows[-1]
            print(f"    {name:<13} time {time1 / time0:7.1f} x   peak memory {memory1 / memory0:7.1f} x")


# The two ways hosts keep their authorities: Debian's hashed directory beside its bundle, and the
# RHEL family's bundle alone (no /etc/ssl/certs at all), for which curl is told the bundle as
# it is built to use it there.
RHEL_BUNDLE = "/etc/pki/tls/certs/ca-bundle.crt"
LAYOUTS = {
    "debian": {"hide": [], "curl": []},
    "rhel": {"hide": ["--hide=/etc/ssl"], "curl": ["--cacert", RHEL_BUNDLE]},
}
SERVERS = {"token": "the token server", "s_server": "openssl s_server -www"}


def lay_out_trust(host: Host, pki: Pki) -> None:
    """The test CA in the Debian layout, in the bundle (TokenServer.install writes it) and under
    its hash in /etc/ssl/certs; and in the RHEL family's bundle, which the RHEL layout keeps
    once /etc/ssl is hidden."""
    digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", str(pki.trusted.cert)],
                            capture_output=True, text=True, check=True).stdout.strip()
    host.write(f"/etc/ssl/certs/{digest}.0", pki.trusted.cert.read_bytes())
    host.write(RHEL_BUNDLE, pki.bundle())


def s_server_script() -> str:
    """Shell lines for the set-up hook: openssl s_server with the token server's certificate,
    answering every request with its status page."""
    return (
        f"openssl s_server -quiet -www -accept 127.0.0.1:{S_SERVER_PORT}"
        f" -cert {SERVER_DIR}/server.crt -key {SERVER_DIR}/server.key >/dev/null 2>&1 &\n"
        f"for i in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/{S_SERVER_PORT}) 2>/dev/null"
        " && break; sleep 0.05; done\n"
    )


def account_request(build: Path, rounds: int = 100) -> None:
    """The account check's GET (net/HttpsGet as the program calls it) and curl making the same
    exchange (the URL with the account, the Basic header, gzip, HTTP/1.1, the same User-Agent,
    the same CA store), inside a throwaway host that trusts its test CA: for both trust-store
    layouts and both servers, all eight commands in one interleaved run."""
    curl = shutil.which("curl")
    if curl is None:
        raise SystemExit("curl is not installed")
    authorization = "Basic " + base64.b64encode(b"alice:s3cret-Pa55").decode()
    urls = {
        "token": f"https://{API_HOST}{TOKEN_PATH}?account=alice",
        "s_server": f"https://{API_HOST}:{S_SERVER_PORT}{TOKEN_PATH}?account=alice",
    }
    commands = {}
    for layout, setting in LAYOUTS.items():
        for server, url in urls.items():
            commands[f"{layout}/{server}/zorvo"] = [*setting["hide"], str(build / "TokenRequest"),
                                                    url, authorization]
            commands[f"{layout}/{server}/curl"] = [
                *setting["hide"], curl, "--silent", "--show-error", "--fail", "--http1.1",
                "--compressed", "--noproxy", "*", "--user-agent", "zorvo-helper/1.0",
                "--header", f"Authorization: {authorization}", *setting["curl"],
                "--output", "/dev/null", url]
    with tempfile.TemporaryDirectory(prefix="zorvo-bench-") as work:
        host = Host(Path(work) / "host")
        pki = Pki(Path(work) / "pki")
        TokenServer(pki, {TOKEN_PATH: {"json": {"token": "t0k"}, "gzip": True}}).install(
            host, extra_setup=s_server_script())
        lay_out_trust(host, pki)
        times = interleaved(build / "Interleave", commands, rounds=rounds, warmup=5, host=host)
    print()
    print(f"Account request over TLS on loopback, median of {rounds} rounds, each round in a"
          " random order")
    print(f"  {'trust store':<24} {'server':<22} {'curl':>13} {'zorvo-helper':>13} {'ratio':>8}")
    for layout, title in (("debian", "Debian (hashed dir)"), ("rhel", "RHEL (bundle only)")):
        for server, name in SERVERS.items():
            ours, theirs = times[f"{layout}/{server}/zorvo"], times[f"{layout}/{server}/curl"]
            print(f"  {title:<24} {name:<22} {milliseconds(theirs)} {milliseconds(ours)}"
                  f" {ours / theirs:6.2f} x curl")


def main() -> None:
    build = Path(sys.argv[1]).resolve()
    arguments = sys.argv[2:]
    settings_only = arguments[:1] == ["settings"]
    if arguments[:1] == ["startup"]:
        sizes(build / "zorvo-helper")
        startup(build)
        return
    sizes_mb = [int(size) for size in arguments[settings_only:]] or [1, 10, 100]
    if not settings_only:
        sizes(build / "zorvo-helper")
        startup(build)
        account_request(build)
    with tempfile.TemporaryDirectory(prefix="zorvo-bench-") as work:
        round_trip(build / "SettingsRoundTrip", sizes_mb, Path(work))
        wide_object(build / "SettingsRoundTrip", Path(work))


if __name__ == "__main__":
    main()
