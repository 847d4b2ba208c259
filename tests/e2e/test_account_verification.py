"""`config:account` checks the account at the token endpoint: one GET over HTTPS, judged by
its answer. A real TLS server stands on 127.0.0.1:443 inside the throwaway host."""

import base64
import pytest

import name_server
from account_dialogue import DOCKER_HUB_QUESTION, Dialogue, sign_in_screen
from throwaway_host import SMALL_PEAK_KIB, sanitizer_build
from token_server import API_HOST, TOKEN_PATH, TokenServer

ACCOUNT = "alice"
PASSWORD = "s3cret-Pa55"
TOKEN_URL = f"https://{API_HOST}{TOKEN_PATH}?account={ACCOUNT}"
CLIENT_FILE = "/root/.docker/config.json"
PROXIES = {
    name: "http://127.0.0.3:3128"
    for name in ("http_proxy", "https_proxy", "HTTPS_PROXY", "HTTP_PROXY", "all_proxy",
                 "ALL_PROXY")
}


def basic(account: str, password: str) -> str:
    return "Basic " + base64.b64encode(f"{account}:{password}".encode()).decode()


def verify(host, pki, routes, account=ACCOUNT, password=PASSWORD, env=None, cert=None):
    """Signs in against the routes; gives the dialogue after the password was entered."""
    TokenServer(pki, routes, cert=cert).install(host)
    dialogue = Dialogue(host, env=env)
    dialogue.sign_in(account, password)
    return dialogue


def refused(host, pki, routes, timeout=30, **kwargs) -> str:
    """Signs in, expects status 1 and nothing written; gives the line after the prompts."""
    password = kwargs.get("password", PASSWORD)
    dialogue = verify(host, pki, routes, **kwargs)
    screen, status = dialogue.finish(timeout=timeout)
    assert status == 1, screen
    start = sign_in_screen(kwargs.get("account", ACCOUNT), password)
    assert screen.startswith(start), screen
    assert password not in screen
    assert not host.exists(CLIENT_FILE)
    assert screen.endswith("\n")
    return screen[len(start) : -1]


def token(answer: dict) -> dict:
    return {TOKEN_PATH: answer}


def test_the_request_is_one_get_with_the_account_and_basic_credentials(host, pki):
    account, password = "a b@c:d", "p w:ü"
    line = refused(host, pki, token({"status": 401, "body": "no"}), account=account,
                   password=password)
    assert line == "request failed with status 401: no"
    [request] = TokenServer.requests(host)
    # Only HTTP/1.1 is offered: the server prefers h2 and would have chosen it.
    assert (request["alpn"], request["version"], request["sni"]) == ("http/1.1", "HTTP/1.1",
                                                                     API_HOST)
    assert request["method"] == "GET"
    assert request["target"] == f"{TOKEN_PATH}?account=a+b%40c%3Ad"
    assert sorted(request["headers"]) == sorted([
        ["Host", API_HOST],
        ["User-Agent", "zorvo-helper/1.0"],
        ["Accept-Encoding", "gzip"],
        ["Authorization", basic(account, password)],
    ])


def test_an_accepted_token_goes_on_to_the_registries(host, pki):
    dialogue = verify(host, pki, token({"json": {"token": "t0k", "expires": 60}}))
    dialogue.expect(DOCKER_HUB_QUESTION)
    dialogue.child.sendcontrol("c")
    dialogue.finish()
    assert len(TokenServer.requests(host)) == 1


def test_a_gzip_answer_is_decoded(host, pki):
    routes = token({"json": {"token": "t0k"}, "gzip": True})
    dialogue = verify(host, pki, routes)
    dialogue.expect(DOCKER_HUB_QUESTION)
    dialogue.child.sendcontrol("c")
    dialogue.finish()


def test_a_gzip_refusal_shows_its_decoded_body(host, pki):
    routes = token({"status": 401, "body": "账号或密码错误", "gzip": True})
    assert refused(host, pki, routes) == "request failed with status 401: 账号或密码错误"


@pytest.mark.parametrize(
    "body",
    ['{"token": ""}', '{"token": null}', '{"token": 7}', '{"token": {"v": "x"}}',
     '{"access_token": "x"}', "null"],
)
def test_an_answer_without_a_token_is_a_failed_login(host, pki, body):
    assert refused(host, pki, token({"body": body})) == "login failed"


@pytest.mark.parametrize(
    ("status", "body"),
    [(401, '{"code": 401, "msg": "密码错误"}'), (204, ""), (201, '{"token": "t"}'),
     (500, "line one\nline two")],
)
def test_any_status_but_200_shows_the_status_and_the_whole_body(host, pki, status, body):
    line = refused(host, pki, token({"status": status, "body": body}))
    # On the one line: a body's line ends are shown escaped.
    assert line == f"request failed with status {status}: " + body.replace("\n", "\\n")


@pytest.mark.parametrize(
    ("body", "shown"),
    [
        # Clearing the screen, a window title, the line rewritten from its start, the C1 form
        # of the control sequence introducer; tabs and Chinese stay.
        ("\x1b[2J\x1b]0;owned\x07bad\rnews\u009b31m 密码错误\tok\nnext",
         "\\x1b[2J\\x1b]0;owned\\x07bad\\rnews\\u009b31m 密码错误\tok\\nnext"),
        # A line of the server's own that would read as the program's success line, then the
        # Hangul fillers, the combining grapheme joiner and two variation selectors, which
        # show nothing.
        ("401\n账号配置成功\r\n\u115f\u1160\u3164\uffa0\u034f\ufe0f\U000e0100中文",
         "401\\n账号配置成功\\r\\n\\u115f\\u1160\\u3164\\uffa0\\u034f\\ufe0f\\U000e0100中文"),
        ("\x00\x7f\x08", "\\x00\\x7f\\x08"),
        # Reordered or hidden: a right-to-left override, the isolates, zero-width characters,
        # a byte order mark, the Arabic letter mark, the line and paragraph separators.
        ("\u202e密码错误\u2066a\u2069\u200b\ufeff\u061c\u2028\u2029",
         "\\u202e密码错误\\u2066a\\u2069\\u200b\\ufeff\\u061c\\u2028\\u2029"),
    ],
    ids=["escape sequences", "line ends and default ignorables", "NUL, DEL and backspace",
         "bidirectional and invisible"],
)
def test_control_characters_in_a_refusal_are_shown_escaped(host, pki, body, shown):
    line = refused(host, pki, token({"status": 401, "body": body}))
    assert line == f"request failed with status 401: {shown}"


def left_out(count: int) -> str:
    return f" ... ({count} more {'byte' if count == 1 else 'bytes'} not shown)"


@pytest.mark.parametrize(
    ("body", "shown"),
    [
        ("y" * 4096, "y" * 4096),
        ("x" * 5000, "x" * 4096 + left_out(904)),
        # 4096 bytes would end inside the 1366th character: the cut comes before it.
        ("中" * 2000, "中" * 1365 + left_out(6000 - 4095)),
        ("\x1b" * 4097, "\\x1b" * 4096 + left_out(1)),
    ],
    ids=["exactly 4 KiB", "longer", "cut before a character", "escaped after the cut"],
)
def test_a_long_refusal_is_shown_to_4_kib(host, pki, body, shown):
    line = refused(host, pki, token({"status": 500, "body": body}))
    assert line == f"request failed with status 500: {shown}"


PEAK = "/opt/zorvo-test/peak-kib"
CHUNKED = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
FRAMING_CAUSE = ("failed to read response body: a chunk's size line or the trailer is larger "
                 "than 131072 bytes")


@pytest.mark.parametrize(
    ("start", "cause"),
    [
        (CHUNKED + "1;ext=", FRAMING_CAUSE),
        (CHUNKED + "1\r\nx\r\n0\r\nX-Trailer: ", FRAMING_CAUSE),
        ("HTTP/1.1 200 OK\r\nX-Long: ",
         f'request failed: Get "{TOKEN_URL}": the answer head is larger than 102400 bytes'),
    ],
    ids=["chunk extension", "trailer", "head line"],
)
def test_a_line_of_the_answer_that_never_ends_fails_with_little_memory(host, pki, start, cause):
    """Neither the body's nor the head's limit counts a chunk's extension or the trailer: each
    is held whole until its line ends. The address space is capped at 1 GiB for the program,
    so that an unbounded one runs out of memory rather than taking the machine's (not for the
    sanitizers' build, whose run-time library cannot start so)."""
    TokenServer(pki, token({"endless_line": start})).install(host)
    limit = [] if sanitizer_build() else ["/usr/bin/prlimit", f"--as={1 << 30}"]
    dialogue = Dialogue(host, wrapper=[*limit, "/usr/bin/time", "-f", "%M", "-o", PEAK])
    dialogue.sign_in(ACCOUNT, PASSWORD)
    screen, status = dialogue.finish(timeout=60)
    assert status == 1
    assert screen == sign_in_screen(ACCOUNT, PASSWORD) + cause + "\n"
    assert int(host.text(PEAK).split()[-1]) < SMALL_PEAK_KIB


@pytest.mark.parametrize("body", ["[]", "<html><body>login</body></html>", '"t0k"', "true"])
def test_a_body_that_is_no_json_object_is_reported(host, pki, body):
    line = refused(host, pki, token({"body": body}))
    assert line.startswith("failed to parse JSON response: ")
    assert len(line) > len("failed to parse JSON response: ")


def test_a_body_cut_short_is_reported_before_the_status(host, pki):
    line = refused(host, pki, token({"status": 401, "body": "0123456789", "truncate": 5}))
    assert line == "failed to read response body: transfer closed with 5 bytes remaining to read"


def test_a_broken_answer_head_fails_the_request(host, pki):
    line = refused(host, pki, token({"raw": "garbage\r\n\r\n"}))
    assert line.startswith(f'request failed: Get "{TOKEN_URL}": ')


def test_an_unknown_host_fails_the_request(host, pki):
    TokenServer(pki, {}).install(host)
    host.write("/etc/hosts", "127.0.0.1 localhost\n")
    dialogue = Dialogue(host)
    dialogue.sign_in(ACCOUNT, PASSWORD)
    screen, status = dialogue.finish()
    assert status == 1
    assert screen.endswith(
        f'request failed: Get "{TOKEN_URL}": Could not resolve host: {API_HOST}\n'
    )


@pytest.mark.parametrize(
    # A variable that other tools read for their bundle does not steer this one (SSL_CERT_FILE
    # and SSL_CERT_DIR do: test_foreign_roots.py).
    "env",
    [{}, {"CURL_CA_BUNDLE": "/opt/zorvo-test/unknown-ca.crt"}],
)
def test_a_certificate_from_an_unknown_authority_is_refused(host, pki, env):
    host.write("/opt/zorvo-test/unknown-ca.crt", pki.untrusted.cert.read_bytes())
    cert = pki.untrusted.issue([API_HOST])
    line = refused(host, pki, token({"json": {"token": "t"}}), cert=cert, env=host.env(**env))
    assert line == (
        f'request failed: Get "{TOKEN_URL}": '
        "SSL certificate problem: unable to get local issuer certificate"
    )
    assert TokenServer.requests(host) == []


def test_a_certificate_for_another_name_is_refused(host, pki):
    cert = pki.trusted.issue(["www.quelm.example"])
    line = refused(host, pki, token({"json": {"token": "t"}}), cert=cert)
    # OpenSSL checks the name itself while it verifies the chain.
    assert line == f'request failed: Get "{TOKEN_URL}": SSL certificate problem: hostname mismatch'
    assert TokenServer.requests(host) == []


def test_proxy_variables_are_ignored(host, pki):
    line = refused(host, pki, token({"status": 401, "body": "direct"}),
                   env=host.env(NO_PROXY="", no_proxy="", **PROXIES))
    assert line == "request failed with status 401: direct"
    assert len(TokenServer.requests(host)) == 1


def chain(length: int, final: dict) -> dict:
    """A redirect chain of `length` requests from the token path; the last gets `final`."""
    routes = {TOKEN_PATH: {"status": 302, "location": "/hop/2"}}
    for n in range(2, length):
        routes[f"/hop/{n}"] = {"status": 302, "location": f"/hop/{n + 1}"}
    routes[f"/hop/{length}"] = final
    return routes


def test_ten_requests_may_be_made(host, pki):
    line = refused(host, pki, chain(10, {"status": 401, "body": "tenth"}))
    assert line == "request failed with status 401: tenth"
    assert len(TokenServer.requests(host)) == 10


def test_an_eleventh_request_is_refused(host, pki):
    line = refused(host, pki, chain(11, {"json": {"token": "t"}}))
    assert line == (
        f'request failed: Get "https://{API_HOST}/hop/10": stopped after 10 redirects'
    )
    assert [r["target"] for r in TokenServer.requests(host)][-1] == "/hop/10"
    assert len(TokenServer.requests(host)) == 10


def test_credentials_follow_subdomains_and_are_dropped_once_the_chain_leaves(host, pki):
    routes = {
        TOKEN_PATH: {"status": 301, "location": f"https://sub.{API_HOST}/two",
                     "headers": {"Set-Cookie": "session=1; Path=/; Domain=quelm.example"}},
        "/two": {"status": 307, "location": "https://other.example/three"},
        "/three": {"status": 303, "location": f"https://{API_HOST}/four"},
        "/four": {"status": 308, "location": "/five"},
        "/five": {"status": 401, "body": "end"},
    }
    assert refused(host, pki, routes) == "request failed with status 401: end"
    seen = [
        (r["method"], r["sni"], r["target"].split("?")[0],
         dict(r["headers"]).get("Authorization"))
        for r in TokenServer.requests(host)
    ]
    credentials = basic(ACCOUNT, PASSWORD)
    assert seen == [
        ("GET", API_HOST, TOKEN_PATH, credentials),
        ("GET", f"sub.{API_HOST}", "/two", credentials),
        ("GET", "other.example", "/three", None),
        ("GET", API_HOST, "/four", None),
        ("GET", API_HOST, "/five", None),
    ]
    # No cookie is kept.
    assert all("Cookie" not in dict(r["headers"]) for r in TokenServer.requests(host))


def test_a_redirect_to_plain_http_is_not_followed(host, pki):
    routes = token({"status": 302, "location": f"http://{API_HOST}/plain"})
    line = refused(host, pki, routes)
    assert line == (
        f'request failed: Get "http://{API_HOST}/plain": unsupported protocol scheme "http"'
    )
    assert len(TokenServer.requests(host)) == 1


def test_a_redirect_without_location_is_the_answer(host, pki):
    line = refused(host, pki, token({"status": 302, "body": "moved"}))
    assert line == "request failed with status 302: moved"


def test_no_tls_secrets_are_written_for_a_key_log_variable(host, pki):
    refused(host, pki, token({"status": 401, "body": "no"}),
            env=host.env(SSLKEYLOGFILE="/tmp/keys.log"))
    assert not host.exists("/tmp/keys.log")


def test_an_answer_that_never_comes_ends_after_30_seconds(host, pki):
    line = refused(host, pki, token({"hang": True}), timeout=60)
    assert line == f'request failed: Get "{TOKEN_URL}": timeout: no complete answer within 30 s'


def test_a_name_lookup_that_never_ends_counts_against_the_15_seconds(host, pki):
    # The name is not in /etc/hosts and the name server takes every question and answers none;
    # the resolver would wait for it far longer than the connection may take.
    host.write("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n")
    TokenServer(pki, {}).install(host, extra_setup=name_server.install(host, {}, silent=True))
    host.write("/etc/hosts", "127.0.0.1 localhost\n")
    dialogue = Dialogue(host)
    dialogue.sign_in(ACCOUNT, PASSWORD)
    screen, status = dialogue.finish(timeout=60)
    assert status == 1
    assert screen.endswith(
        f'request failed: Get "{TOKEN_URL}": timeout: no connection within 15 s\n'
    )
    assert f"{API_HOST} 1" in (host.text(name_server.RECORD) or "").splitlines()


def test_a_server_that_never_completes_the_handshake_ends_after_15_seconds(host, pki):
    TokenServer(pki, {}, stall=True).install(host)
    dialogue = Dialogue(host)
    dialogue.sign_in(ACCOUNT, PASSWORD)
    screen, status = dialogue.finish(timeout=60)
    assert status == 1
    assert screen.endswith(
        f'request failed: Get "{TOKEN_URL}": timeout: no connection within 15 s\n'
    )


MIB = 1 << 20


def padded_token(size: int) -> str:
    """A token answer of exactly size bytes."""
    head, tail = '{"token": "t0k", "pad": "', '"}'
    return head + "x" * (size - len(head) - len(tail)) + tail


@pytest.mark.parametrize("gzip", [False, True], ids=["plain", "gzip"])
def test_an_answer_of_one_mebibyte_is_read(host, pki, gzip):
    dialogue = verify(host, pki, token({"body": padded_token(MIB), "gzip": gzip}))
    dialogue.expect(DOCKER_HUB_QUESTION)
    dialogue.child.sendcontrol("c")
    dialogue.finish()


@pytest.mark.parametrize(
    ("route", "cause"),
    [
        ({"body": padded_token(MIB + 1)}, "the body is larger than 1048576 bytes"),
        ({"status": 401, "size": 5 * MIB}, "the body is larger than 1048576 bytes"),
        ({"endless": True}, "the body is larger than 1048576 bytes"),
        # 64 MiB that gzip packs into 64 KiB: decoding stops at the limit.
        ({"size": 64 * MIB, "gzip": True}, "the body is larger than 1048576 bytes once decoded"),
        ({"body": padded_token(MIB + 1), "gzip": True},
         "the body is larger than 1048576 bytes once decoded"),
    ],
    ids=["one-byte-more", "announced", "endless", "gzip-bomb", "gzip-one-byte-more"],
)
def test_a_longer_answer_fails_the_request(host, pki, route, cause):
    assert refused(host, pki, token(route)) == f"failed to read response body: {cause}"
