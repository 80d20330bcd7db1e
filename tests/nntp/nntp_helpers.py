# SPDX-License-Identifier: MIT
"""What the news server's end-to-end tests share: bases made with mbtool,
a configuration file, the server run in --inetd mode on one end of a
socket pair, and Python's nntplib talking to it over the other end (the
client library a newsreader script would use, with no port to collide)."""

import crypt
import json
import os
import re
import socket
import subprocess
import time
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import nntplib

PASSWORD = "fido-secret"
AKA = "2:5020/999"
ORIGIN = "Morvalen test point"


def area_ids(letter, directory):
    """The echomail and netmail area identifiers of one format in `directory`."""
    if letter == "J" or letter == "S":
        return letter + directory + "/echo", letter + directory + "/netmail"
    if letter == "F":
        return "F" + directory + "/echo", "F" + directory + "/netmail"
    if letter == "H":
        return "H001" + directory + "/", "H002" + directory + "/"
    if letter == "E":
        return "E0001" + directory + "/", "E0002" + directory + "/"
    raise ValueError(letter)


def mbtool(bin_dir, *args, stdin=b""):
    run = subprocess.run([os.path.join(bin_dir, "mbtool"), *args], input=stdin,
                         capture_output=True, timeout=60)
    if run.returncode != 0:
        raise AssertionError("mbtool %s failed: %s" % (" ".join(args), run.stderr.decode()))
    return run.stdout


def create_base(bin_dir, area_id, directory):
    """A new, empty base; `directory` is the one area_ids was given."""
    os.makedirs(directory, exist_ok=True)
    if area_id[0] == "F":
        os.makedirs(area_id[1:], exist_ok=True)
    mbtool(bin_dir, "create", area_id)


def stored_messages(bin_dir, area_id):
    """Every message of a base as mbtool export gives it (one JSON object a line)."""
    out = mbtool(bin_dir, "export", area_id, "--format", "json", "--quiet")
    return [json.loads(line) for line in out.decode("latin-1").splitlines() if line.strip()]


def write_config(path, groups, users, extra=(), after_groups=()):
    lines = ["; written by the test", "READLOGIN NO"]
    lines += list(extra)
    for name, area_id, kind in groups:
        lines.append('GROUP %s "%s" %s %s "%s"' % (name, area_id, kind, AKA, ORIGIN))
    lines += list(after_groups)
    for login, real_name, allowed in users:
        lines.append('USER %s "%s" %s %s' % (login, real_name,
                                             crypt.crypt(PASSWORD, crypt.mksalt(crypt.METHOD_SHA512)),
                                             allowed))
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def make_certificate(directory, name="cert", common_name="localhost"):
    """A throwaway self-signed certificate for localhost and 127.0.0.1, its
    key private to the owner as a server key must be: (cert path, key path)."""
    cert = os.path.join(directory, name + ".pem")
    key = os.path.join(directory, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + common_name,
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=60)
    os.chmod(key, 0o600)
    return cert, key


def server_environment():
    """The server keeps its group indexes and log until the process ends, on
    purpose (threads may still use them); a sanitizer build must not count
    that as a leak. Every other sanitizer report still fails the server."""
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))
    return env


def listening_port(server, log_path, seconds=30):
    """The port a server configured with LISTEN 127.0.0.1:0 listens on, from
    its log (`log_path`: its LOGFILE or where its standard error goes). The
    kernel picks a port no one has; a port picked free beforehand and bound
    later may have been taken meanwhile, by another test's server or client."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            with open(log_path, encoding="utf-8", errors="replace") as log:
                match = re.search(r"listening on 127\.0\.0\.1:(\d+)", log.read())
            if match:
                return int(match.group(1))
        except FileNotFoundError:
            pass
        if server.poll() is not None:
            raise AssertionError("mbnntpd ended before it listened (exit %s)" % server.returncode)
        time.sleep(0.05)
    raise AssertionError("mbnntpd did not listen within %d s" % seconds)


class InetdServer:
    """mbnntpd --inetd on one end of a socket pair."""

    def __init__(self, bin_dir, config, log):
        self.ours, theirs = socket.socketpair()
        self.process = subprocess.Popen([os.path.join(bin_dir, "mbnntpd"), "--config", config, "--inetd"],
                                        stdin=theirs, stdout=theirs, stderr=log, env=server_environment(),
                                        cwd=os.path.dirname(os.path.abspath(config)))
        theirs.close()

    def close(self):
        try:
            # nntplib's file object keeps the descriptor open past close();
            # shutdown ends the connection for the server whatever holds it.
            try:
                self.ours.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.ours.close()
        finally:
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class PairNNTP(nntplib.NNTP):
    """nntplib's client over an already connected socket."""

    def __init__(self, sock, **kwargs):
        self._given_socket = sock
        super().__init__("localhost", **kwargs)

    def _create_socket(self, timeout):
        self._given_socket.settimeout(timeout)
        return self._given_socket


def connect(bin_dir, config, log, user=None):
    server = InetdServer(bin_dir, config, log)
    client = PairNNTP(server.ours, readermode=True, timeout=30)
    if user is not None:
        client.login(user, PASSWORD, usenetrc=False)
    return server, client


def text_of(message):
    """A stored message's text without the control lines some formats keep in it."""
    lines = message["text"].encode("latin-1").split(b"\r")
    return b"\r".join(line for line in lines if not line.startswith(b"\x01"))


def header_of(lines, name):
    """The (unfolded) value of header `name` in an article's lines."""
    value = None
    for raw in lines:
        line = raw.decode("utf-8", "replace")
        if line == "":
            break
        if value is not None and line[:1] in (" ", "\t"):
            value += " " + line.strip()
            continue
        if value is not None:
            return value
        key, _, rest = line.partition(":")
        if key.lower() == name.lower():
            value = rest.strip()
    return value
