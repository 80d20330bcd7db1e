#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A real newsreader against mbnntpd: Debian's tin, run in tmux, reads a
JAM group (group list, thread index, one article with its FidoNet From).

usage: newsreader_tin.py BIN_DIR
Skipped (exit 77) when tin or tmux is not installed.
"""
import os
import shutil
import signal
import shlex
import socket
import subprocess
import sys
import tempfile
import time

BIN = sys.argv[1]
if shutil.which("tin") is None or shutil.which("tmux") is None:
    print("tin or tmux not installed: skipped")
    sys.exit(77)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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
    port = free_port()
    config = os.path.join(root, "mbnntpd.cfg")
    with open(config, "w") as f:
        f.write('LISTEN 127.0.0.1:%d\nLOGFILE \"%s/log\"\nGROUP fido.tin \"%s\" ECHO 2:5020/1 "o"\n' % (port, root, area))
    server = subprocess.Popen([os.path.join(BIN, "mbnntpd"), "--config", config])
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)
    with open(os.path.join(home, ".newsrc"), "w") as f:
        f.write("fido.tin:\n")
    env = "HOME=%s TERM=xterm LANG=C.UTF-8" % shlex.quote(home)
    subprocess.run(["tmux", "new-session", "-d", "-s", session, "-x", "120", "-y", "35",
                    "env %s tin -r -g 127.0.0.1 -p %d -q" % (env, port)], check=True)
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
    print("ok")
finally:
    subprocess.run(["tmux", "kill-session", "-t", session], capture_output=True)
    if server is not None:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=10)
    shutil.rmtree(root, ignore_errors=True)
