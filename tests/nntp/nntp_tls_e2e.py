#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""mbnntpd for readers beyond this machine, end to end over loopback: TLS,
connection slots that no client holds for ever, and password guessing.

usage: nntp_tls_e2e.py BIN_DIR CASE
CASE is one of
  tls        NNTPS and STARTTLS with nntplib and openssl s_client, AUTHINFO
             refused in the clear, TLS 1.1 refused, clients that speak plain
             text to the TLS port, abort the handshake or say nothing, and a
             certificate renewed on SIGHUP
  tlsconfig  a missing certificate, a key others may read, and --inetd --tls
             and STARTTLS under inetd
  slots      clients that drip bytes or pipeline without reading cannot keep
             legitimate clients out (MAXCLIENTS, MAXPERADDRESS, timeouts)
  guessing   failed logins close the connection and slow the address
Certificates are made in the test with openssl req.
"""
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
warnings.filterwarnings("ignore", category=DeprecationWarning)
import nntplib  # noqa: E402

from nntp_helpers import PASSWORD, make_certificate, mbtool, server_environment  # noqa: E402

BIN = sys.argv[1]
CASE = sys.argv[2]
MBNNTPD = os.path.join(BIN, "mbnntpd")


def check(condition, what):
    if not condition:
        raise SystemExit("FAILED: " + what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_group(root):
    os.makedirs(os.path.join(root, "jam"), exist_ok=True)
    aid = "J" + root + "/jam/echo"
    mbtool(BIN, "create", aid)
    for i in (1, 2):
        mbtool(BIN, "post", aid, "--from", "Ivan Petrov", "--to", "All", "--subject", "Secure %d" % i,
               "--orig", "2:5020/1", "--type", "echo", "--kludge", "MSGID: 2:5020/1 0000000%d" % i,
               stdin=b"Body %d\n" % i)
    return aid


def password_hash():
    run = subprocess.run([MBNNTPD, "--hash-password"], input=PASSWORD.encode() + b"\n", capture_output=True,
                         timeout=30, check=True)
    return run.stdout.decode().strip()


def write_config(root, aid, lines):
    path = os.path.join(root, "mbnntpd.cfg")
    with open(path, "w") as f:
        f.write("LOGFILE \"%s/mbnntpd.log\"\n" % root)
        f.write("".join(line + "\n" for line in lines))
        f.write('GROUP fido.secure "%s" ECHO 2:5020/1 "Test origin"\n' % aid)
        f.write('USER joe "Joe Random" %s *\n' % password_hash())
    return path


def start_server(config, port):
    server = subprocess.Popen([MBNNTPD, "--config", config], stderr=subprocess.PIPE, env=server_environment())
    deadline = time.time() + 15
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return server
        except OSError:
            if server.poll() is not None:
                raise SystemExit("mbnntpd exited: " + server.stderr.read().decode())
            time.sleep(0.05)
    raise SystemExit("mbnntpd did not listen")


def stop_server(server):
    server.send_signal(signal.SIGTERM)
    try:
        server.wait(timeout=10)
    except subprocess.TimeoutExpired:
        server.kill()
        raise SystemExit("mbnntpd did not stop on SIGTERM")


def log_text(root):
    with open(os.path.join(root, "mbnntpd.log"), encoding="utf-8", errors="replace") as f:
        return f.read()


def client_context(cafile):
    context = ssl.create_default_context(cafile=cafile)
    return context


def reads_until_closed(sock, seconds):
    """True when the server closes the connection within `seconds` (what it
    sent before must not be an NNTP answer)."""
    sock.settimeout(seconds)
    received = b""
    try:
        while True:
            chunk = sock.recv(4096)
            if not chunk:
                return not received.startswith((b"2", b"1"))
            received += chunk
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def serves_a_tls_reader(port, cafile):
    with nntplib.NNTP_SSL("127.0.0.1", port, ssl_context=client_context(cafile), timeout=10) as n:
        return n.group("fido.secure")[1] == 2


def tls_case():
    root = tempfile.mkdtemp(prefix="mbnntpd_tls_")
    try:
        aid = make_group(root)
        cert, key = make_certificate(root)
        plain, secure = free_port(), free_port()
        config = write_config(root, aid, [
            "LISTEN 127.0.0.1:%d" % plain, "LISTEN 127.0.0.1:%d TLS" % secure,
            "TLSCERT \"%s\"" % cert, "TLSKEY \"%s\"" % key, "PLAINAUTH NO", "COMMANDTIMEOUT 2"])
        server = start_server(config, plain)
        try:
            context = client_context(cert)
            # NNTPS: TLS from the first byte, the certificate checked for 127.0.0.1.
            n = nntplib.NNTP_SSL("127.0.0.1", secure, ssl_context=context, readermode=True, timeout=10)
            check(n.sock.version() in ("TLSv1.2", "TLSv1.3"), "protocol %s" % n.sock.version())
            first_certificate = n.sock.getpeercert(binary_form=True)
            caps = n.getcapabilities()
            check("STARTTLS" not in caps and caps.get("AUTHINFO") == ["USER"], "capabilities over TLS %r" % caps)
            n.login("joe", PASSWORD, usenetrc=False)
            _, count, first, _, _ = n.group("fido.secure")
            check(count == 2, "group over TLS")
            _, article = n.article(first)
            check(b"Body 1" in article.lines, "article over TLS %r" % article.lines)

            # A plain port: logins refused in the clear (483), taken after STARTTLS.
            p = nntplib.NNTP("127.0.0.1", plain, readermode=True, timeout=10)
            caps = p.getcapabilities()
            check("STARTTLS" in caps and caps.get("AUTHINFO") == [], "plain capabilities %r" % caps)
            try:
                p.login("joe", PASSWORD, usenetrc=False)
                check(False, "AUTHINFO taken in the clear")
            except nntplib.NNTPTemporaryError as e:
                check(str(e).startswith("483"), "483 in the clear: %s" % e)
            p.starttls(context)
            check("STARTTLS" not in p.getcapabilities(), "STARTTLS offered again after it")
            p.login("joe", PASSWORD, usenetrc=False)
            check(p.group("fido.secure")[1] == 2, "group after STARTTLS")
            p.quit()

            # openssl s_client as a second, independent client.
            run = subprocess.run(["openssl", "s_client", "-starttls", "nntp", "-connect", "127.0.0.1:%d" % plain,
                                  "-CAfile", cert, "-verify_return_error", "-brief", "-ign_eof"],
                                 input=b"CAPABILITIES\r\nDATE\r\nQUIT\r\n", capture_output=True, timeout=30)
            out = run.stdout.decode(errors="replace")
            check(run.returncode == 0 and "101 Capability list" in out and "\n111 " in out and "205 " in out,
                  "s_client -starttls nntp: %s %s" % (out, run.stderr.decode(errors="replace")))
            check("Verification: OK" in run.stderr.decode(errors="replace"), "s_client verified the certificate")
            old = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % secure, "-tls1_1",
                                  "-cipher", "DEFAULT@SECLEVEL=0", "-brief"],
                                 input=b"QUIT\r\n", capture_output=True, timeout=30)
            check(old.returncode != 0 and b"200 " not in old.stdout and b"201 " not in old.stdout,
                  "TLS 1.1 refused: %r" % old.stdout)

            # Clients that do TLS wrong leave the server serving others.
            with socket.create_connection(("127.0.0.1", secure), timeout=10) as s:
                s.sendall(b"CAPABILITIES\r\nQUIT\r\n")
                check(reads_until_closed(s, 10), "plain text to the TLS port is dropped")
            hello = ssl.MemoryBIO()
            tls = context.wrap_bio(ssl.MemoryBIO(), hello, server_hostname="localhost")
            try:
                tls.do_handshake()
            except ssl.SSLWantReadError:
                pass
            client_hello = hello.read()
            with socket.create_connection(("127.0.0.1", secure), timeout=10) as s:
                s.sendall(client_hello[:len(client_hello) // 2])
            silent = socket.create_connection(("127.0.0.1", secure), timeout=10)
            check(serves_a_tls_reader(secure, cert), "a reader served while one client is silent")
            started = time.time()
            check(reads_until_closed(silent, 10), "a silent TLS client is dropped")
            check(time.time() - started < 8, "dropped after COMMANDTIMEOUT")
            silent.close()
            check(serves_a_tls_reader(secure, cert), "a reader served after the bad clients")
            check(server.poll() is None, "server alive")

            # A renewed certificate: SIGHUP, and new connections get it; the
            # one open since before goes on with the old.
            new_cert, new_key = make_certificate(root, "renewed", "renewed.localhost")
            os.replace(new_cert, cert)
            os.replace(new_key, key)
            server.send_signal(signal.SIGHUP)
            deadline = time.time() + 10
            renewed = None
            while time.time() < deadline:
                # Until the server has read the signal it serves the old
                # certificate, which a client trusting only the new one
                # refuses: that is a "not yet", not a failure.
                try:
                    with nntplib.NNTP_SSL("127.0.0.1", secure, ssl_context=client_context(cert), timeout=10) as r:
                        renewed = r.sock.getpeercert(binary_form=True)
                except ssl.SSLCertVerificationError:
                    renewed = first_certificate
                if renewed != first_certificate:
                    break
                time.sleep(0.2)
            check(renewed != first_certificate, "the renewed certificate is served after SIGHUP")
            check(n.date()[1] is not None, "the connection from before the renewal goes on")
            n.quit()

            # A reload that names a certificate that is not there keeps the old one.
            with open(config) as f:
                text = f.read()
            with open(config, "w") as f:
                f.write(text.replace(cert, os.path.join(root, "missing.pem")))
            server.send_signal(signal.SIGHUP)
            deadline = time.time() + 10
            while "certificate not reloaded" not in log_text(root) and time.time() < deadline:
                time.sleep(0.1)
            check(serves_a_tls_reader(secure, cert), "the old certificate stays after a bad reload")
        finally:
            stop_server(server)
        log = log_text(root)
        check("certificate not reloaded, the old one stays: cannot read TLSCERT " in log, "bad reload logged")
        check("TLS: " in log, "handshake failures logged: %s" % log[-2000:])
        check(PASSWORD not in log, "no password in the log")
    finally:
        shutil.rmtree(root)


def tlsconfig_case():
    root = tempfile.mkdtemp(prefix="mbnntpd_tlscfg_")
    try:
        aid = make_group(root)
        cert, key = make_certificate(root)
        port = free_port()
        missing = write_config(root, aid, ["LISTEN 127.0.0.1:%d TLS" % port, "TLSCERT \"%s/none.pem\"" % root,
                                           "TLSKEY \"%s\"" % key])
        run = subprocess.run([MBNNTPD, "--config", missing], capture_output=True, timeout=30)
        check(run.returncode == 1 and b"cannot read TLSCERT " + root.encode() + b"/none.pem" in run.stderr,
              "a missing certificate stops the start: %r" % run.stderr)
        config = write_config(root, aid, ["LISTEN 127.0.0.1:%d TLS" % port, "TLSCERT \"%s\"" % cert,
                                          "TLSKEY \"%s\"" % key])
        os.chmod(key, 0o644)
        run = subprocess.run([MBNNTPD, "--config", config], capture_output=True, timeout=30)
        check(run.returncode == 1 and b"may be read by any user of this machine (mode 0644)" in run.stderr,
              "a key others may read stops the start: %r" % run.stderr)
        os.chmod(key, 0o640)  # group-readable (Debian's ssl-cert group) is fine

        # inetd (or a systemd socket unit) on port 563: --tls.
        ours, theirs = socket.socketpair()
        server = subprocess.Popen([MBNNTPD, "--config", config, "--inetd", "--tls"], stdin=theirs, stdout=theirs,
                                  stderr=subprocess.DEVNULL, env=server_environment())
        theirs.close()
        try:
            tls = client_context(cert).wrap_socket(ours, server_hostname="localhost")
            f = tls.makefile("rb")
            greeting = f.readline()
            check(greeting.startswith(b"200 "), "greeting over --inetd --tls %r" % greeting)
            tls.sendall(b"AUTHINFO USER joe\r\n")
            check(f.readline().startswith(b"381"), "AUTHINFO over --inetd --tls")
            tls.sendall(b"AUTHINFO PASS " + PASSWORD.encode() + b"\r\nGROUP fido.secure\r\nQUIT\r\n")
            check(f.readline().startswith(b"281"), "login over --inetd --tls")
            check(f.readline().startswith(b"211 2 "), "group over --inetd --tls")
            check(f.readline().startswith(b"205"), "quit over --inetd --tls")
            tls.close()
        finally:
            server.wait(timeout=10)

        # inetd on a plain port: STARTTLS, with bytes pipelined after it dropped.
        ours, theirs = socket.socketpair()
        server = subprocess.Popen([MBNNTPD, "--config", config, "--inetd"], stdin=theirs, stdout=theirs,
                                  stderr=subprocess.DEVNULL, env=server_environment())
        theirs.close()
        try:
            f = ours.makefile("rb")
            check(f.readline().startswith(b"200 "), "plain greeting")
            ours.sendall(b"STARTTLS\r\nGROUP fido.secure\r\n")
            check(f.readline().startswith(b"382 "), "STARTTLS under inetd")
            tls = client_context(cert).wrap_socket(ours, server_hostname="localhost")
            tls.sendall(b"DATE\r\nQUIT\r\n")
            g = tls.makefile("rb")
            check(g.readline().startswith(b"111 "), "the GROUP sent in the clear after STARTTLS was dropped")
            check(g.readline().startswith(b"205"), "quit after STARTTLS")
            tls.close()
        finally:
            server.wait(timeout=10)
    finally:
        shutil.rmtree(root)


def connect_from(address, port, timeout=10):
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((address, 0))
    s.connect(("127.0.0.1", port))
    return s


def greeting_of(s):
    line = b""
    while not line.endswith(b"\n"):
        chunk = s.recv(1)
        if not chunk:
            break
        line += chunk
    return line


def served(port, address):
    """One legitimate client: greeted and answered."""
    try:
        with connect_from(address, port, 5) as s:
            if not greeting_of(s).startswith(b"20"):
                return False
            s.sendall(b"DATE\r\n")
            return greeting_of(s).startswith(b"111 ")
    except OSError:
        return False


def gets_in_within(port, address, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if served(port, address):
            return True
        time.sleep(0.2)
    return False


class Dripper(threading.Thread):
    """Sends one byte of a command line every 0.3 s and never ends it."""

    def __init__(self, port, address):
        super().__init__(daemon=True)
        self.sock = connect_from(address, port)
        self.greeting = greeting_of(self.sock)
        self.stop = False

    def run(self):
        try:
            while not self.stop:
                self.sock.sendall(b"D")
                time.sleep(0.3)
        except OSError:
            pass

    def close(self):
        self.stop = True
        self.sock.close()


class Pipeliner(threading.Thread):
    """Sends 120 KB of commands and never reads an answer."""

    def __init__(self, port, address):
        super().__init__(daemon=True)
        self.sock = connect_from(address, port)
        self.greeting = greeting_of(self.sock)

    def run(self):
        try:
            self.sock.sendall(b"HELP\r\n" * 20000)
        except OSError:
            pass

    def close(self):
        self.sock.close()


def greeted(kind, port, address, seconds=10):
    """A client of `kind` (Dripper, Pipeliner) the server greeted with 200.
    The slot of a client that has just gone is free only once the server
    has seen it go, which a slow (sanitized, loaded) server may not have
    yet: a 400 is tried again."""
    deadline = time.time() + seconds
    while True:
        client = kind(port, address)
        if client.greeting.startswith(b"200") or time.time() >= deadline:
            return client
        client.close()
        time.sleep(0.1)


def wait_until_free(port, address="127.0.0.9"):
    check(gets_in_within(port, address, 15), "the server frees its slots")


def slots_case():
    root = tempfile.mkdtemp(prefix="mbnntpd_slots_")
    try:
        aid = make_group(root)
        port = free_port()
        config = write_config(root, aid, ["LISTEN 127.0.0.1:%d" % port, "MAXCLIENTS 4", "MAXPERADDRESS 2",
                                          "IDLETIMEOUT 30", "COMMANDTIMEOUT 2", "WRITETIMEOUT 2"])
        server = start_server(config, port)
        try:
            wait_until_free(port)
            # One address takes two slots at most.
            same = [Dripper(port, "127.0.0.2") for _ in range(4)]
            for d in same:
                d.start()
            greetings = sorted(d.greeting[:3] for d in same)
            check(greetings == [b"200", b"200", b"400", b"400"], "MAXPERADDRESS: %r" % greetings)
            check(served(port, "127.0.0.9"), "another address gets in at once")
            for d in same:
                d.close()
            wait_until_free(port)

            # Drippers from four addresses fill the server, for COMMANDTIMEOUT only.
            drippers = [greeted(Dripper, port, "127.0.0.%d" % (2 + i)) for i in range(4)]
            for d in drippers:
                d.start()
            check(all(d.greeting.startswith(b"200") for d in drippers), "four drippers in")
            check(not served(port, "127.0.0.9"), "the server is full of drippers")
            check(gets_in_within(port, "127.0.0.9", 10), "a legitimate client gets in past the drippers")
            for d in drippers:
                d.close()
            wait_until_free(port)

            # Clients that pipeline and never read: freed after WRITETIMEOUT.
            pipeliners = [greeted(Pipeliner, port, "127.0.0.%d" % (2 + i)) for i in range(4)]
            for p in pipeliners:
                p.start()
            check(all(p.greeting.startswith(b"200") for p in pipeliners), "four pipeliners in")
            check(gets_in_within(port, "127.0.0.9", 12), "a legitimate client gets in past the pipeliners")
            for p in pipeliners:
                p.close()
            check(server.poll() is None, "server alive")
        finally:
            stop_server(server)
        log = log_text(root)
        check("a line not finished within 2 s, closing" in log, "drippers logged")
        check("takes no answer for 2 s, closing" in log, "pipeliners logged")
        check("connections from this address already" in log, "MAXPERADDRESS logged")
    finally:
        shutil.rmtree(root)


def guessing_case():
    root = tempfile.mkdtemp(prefix="mbnntpd_guess_")
    try:
        aid = make_group(root)
        port = free_port()
        config = write_config(root, aid, ["LISTEN 127.0.0.1:%d" % port])
        server = start_server(config, port)
        try:
            with connect_from("127.0.0.5", port) as s:
                f = s.makefile("rb")
                f.readline()
                answers = []
                for attempt in range(300):
                    user = b"nobody" if attempt == 0 else b"joe"
                    try:
                        s.sendall(b"AUTHINFO USER " + user + b"\r\nAUTHINFO PASS wrong%d\r\n" % attempt)
                        if not f.readline():
                            break
                        answer = f.readline()
                    except OSError:  # closed: reset, as the last lines came after the close
                        break
                    if not answer:
                        break
                    answers.append(answer)
                check(answers == [b"481 Authentication failed\r\n"] * 2 +
                      [b"481 Authentication failed, closing connection\r\n"],
                      "three failures, then closed (unknown user answered alike): %r" % answers[:5])
            with connect_from("127.0.0.5", port) as s:
                f = s.makefile("rb")
                f.readline()
                s.sendall(b"AUTHINFO USER joe\r\n")
                f.readline()
                started = time.time()
                s.sendall(b"AUTHINFO PASS wrong\r\n")
                check(f.readline().startswith(b"481"), "wrong again")
                slowed = time.time() - started
                check(slowed >= 0.9, "the next attempt from the address waits")
                s.sendall(b"AUTHINFO USER joe\r\nAUTHINFO PASS " + PASSWORD.encode() + b"\r\n")
                f.readline()
                check(f.readline().startswith(b"281"), "the right password still logs in, after the wait")
            with connect_from("127.0.0.6", port) as s:
                f = s.makefile("rb")
                f.readline()
                started = time.time()
                s.sendall(b"AUTHINFO USER joe\r\nAUTHINFO PASS wrong\r\n")
                f.readline()
                f.readline()
                unslowed = time.time() - started
            # The slowed attempt waited a second more than one of another
            # address takes (crypt's own time may be long on a busy machine).
            check(slowed - unslowed >= 0.5, "another address does not wait: %.2f s against %.2f s" % (unslowed, slowed))
        finally:
            stop_server(server)
        log = log_text(root)
        check(log.count("repeated failed logins") == 1, "one log line for the burst: %s" % log)
    finally:
        shutil.rmtree(root)


CASES = {"tls": tls_case, "tlsconfig": tlsconfig_case, "slots": slots_case, "guessing": guessing_case}
if CASE not in CASES:
    raise SystemExit("unknown case " + CASE)
CASES[CASE]()
print("ok")
