#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A real newsreader against mbnntpd: Debian's tin, run in tmux, reads a
JAM group (group list, thread index, one article with its FidoNet From).

usage: newsreader_tin.py BIN_DIR [tls]
With tls the server listens for NNTPS only, with a certificate made here,
and tin connects with -T, checking that certificate.
Skipped (exit 77) when tin or tmux is not installed.
"""
import os
import shutil
import signal
import shlex
import subprocess
import sys
import tempfile
import time

BIN = sys.argv[1]
TLS = len(sys.argv) > 2 and sys.argv[2] == "tls"
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nntp_helpers import listening_port, make_certificate  # noqa: E402
if shutil.which("tin") is None or shutil.which("tmux") is None:
    print("tin or tmux not installed: skipped")
    sys.exit(77)


def screen(session):
    return subprocess.run(["tmux", "capture-pane", "-p", "-t", session], capture_output=True,
                          text=True).stdout


def wait_for(session, text, seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline:
        shown = screen(session)
        if text in shown:
            return shown
        time.sleep(0.2)
    raise SystemExit("FAILED: %r never shown; the screen:\n%s" % (text, screen(session)))


root = tempfile.mkdtemp(prefix="mbnntpd_tin_")
session = "mbnntpd_tin_%d" % os.getpid()
server = None
try:
    home = os.path.join(root, "home")
    os.makedirs(home)
    os.makedirs(os.path.join(root, "jam"))
    area = "J" + root + "/jam/echo"
    mbtool = os.path.join(BIN, "mbtool")
    subprocess.run([mbtool, "create", area], check=True, capture_output=True)
    for i in (1, 2):
        subprocess.run([mbtool, "post", area, "--from", "Ivan Petrov", "--to", "All", "--subject",
                        "Tin subject %d" % i, "--orig", "2:5020/1.5", "--type", "echo", "--kludge",
                        "MSGID: 2:5020/1.5 0000000%d" % i], input="Body text %d\n" % i, text=True,
                       check=True, capture_output=True)
    config = os.path.join(root, "mbnntpd.cfg")
    tin_tls = ""
    with open(config, "w") as f:
        if TLS:
            cert, key = make_certificate(root)
            f.write('LISTEN 127.0.0.1:0 TLS\nTLSCERT "%s"\nTLSKEY "%s"\n' % (cert, key))
            # tin checks the certificate against OpenSSL's default store,
            # which SSL_CERT_FILE points at this one.
            tin_tls = " SSL_CERT_FILE=%s" % shlex.quote(cert)
        else:
            f.write('LISTEN 127.0.0.1:0\n')
        f.write('LOGFILE \"%s/log\"\nGROUP fido.tin \"%s\" ECHO 2:5020/1 "o"\n' % (root, area))
    server = subprocess.Popen([os.path.join(BIN, "mbnntpd"), "--config", config])
    # The port the kernel picked for LISTEN 127.0.0.1:0, from the log.
    port = listening_port(server, os.path.join(root, "log"))
    with open(os.path.join(home, ".newsrc"), "w") as f:
        f.write("fido.tin:\n")
    env = "HOME=%s TERM=xterm LANG=C.UTF-8%s" % (shlex.quote(home), tin_tls)
    subprocess.run(["tmux", "new-session", "-d", "-s", session, "-x", "120", "-y", "35",
                    "env %s tin -r -g %s -p %d -q%s" % (env, "localhost" if TLS else "127.0.0.1", port,
                                                      " -T" if TLS else "")], check=True)
    shown = wait_for(session, "Press <RETURN> to continue", 15)
    subprocess.run(["tmux", "send-keys", "-t", session, "Enter"], check=True)
    shown = wait_for(session, "fido.tin")
    if "Group Selection" not in shown:
        raise SystemExit("FAILED: no group selection:\n" + shown)
    subprocess.run(["tmux", "send-keys", "-t", session, "Enter"], check=True)
    shown = wait_for(session, "Tin subject 2")
    if "Tin subject 1" not in shown or "Ivan Petrov" not in shown:
        raise SystemExit("FAILED: thread index:\n" + shown)
    subprocess.run(["tmux", "send-keys", "-t", session, "Enter"], check=True)
    shown = wait_for(session, "Body text 1")
    if "Ivan_Petrov@p5.f1.n5020.z2.fidonet.org" not in shown or "X-Comment-To: All" not in shown:
        raise SystemExit("FAILED: article view:\n" + shown)
    subprocess.run(["tmux", "send-keys", "-t", session, "Q"], check=True)
    if TLS:
        with open(os.path.join(root, "log")) as f:
            log = f.read()
        if "TLSv1." not in log:
            raise SystemExit("FAILED: tin did not use TLS:\n" + log)
    print("ok")
finally:
    subprocess.run(["tmux", "kill-session", "-t", session], capture_output=True)
    if server is not None:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=10)
    shutil.rmtree(root, ignore_errors=True)
