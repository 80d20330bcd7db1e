#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end tests of mbnntpd with Python's nntplib over loopback.

usage: nntp_e2e.py BIN_DIR CASE
CASE is a format letter (E F H J S: a group of that format is read through
LIST, GROUP, OVER, ARTICLE by number and by id, hostile lines), or one of
inetd, maxclients, idle, sighup, highnumber, missingbase.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import warnings

warnings.filterwarnings("ignore", category=DeprecationWarning)
import nntplib  # noqa: E402

BIN = sys.argv[1]
CASE = sys.argv[2]
MBTOOL = os.path.join(BIN, "mbtool")
MBNNTPD = os.path.join(BIN, "mbnntpd")


def area_id(letter, root):
    paths = {"J": "J" + root + "/jam/echo", "S": "S" + root + "/sq/echo", "F": "F" + root + "/msg",
             "H": "H001" + root + "/hudson", "E": "E0001" + root + "/ezy"}
    sub = {"J": "jam", "S": "sq", "F": "msg", "H": "hudson", "E": "ezy"}[letter]
    os.makedirs(os.path.join(root, sub), exist_ok=True)
    return paths[letter]


def mbtool(*args):
    result = subprocess.run([MBTOOL, *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit("mbtool %s failed: %s" % (" ".join(args), result.stderr))
    return result.stdout


def make_base(letter, root, count=3):
    aid = area_id(letter, root)
    mbtool("create", aid)
    for i in range(1, count + 1):
        args = ["post", aid, "--from", "Ivan Petrov", "--to", "All", "--subject", "Subject %d" % i,
                "--orig", "2:5020/1", "--date", "03-0%d-24" % i, "--time", "14:05", "--type", "echo",
                "--kludge", "MSGID: 2:5020/1 0000000%d" % i]
        if i == 2:
            args += ["--kludge", "REPLY: 2:5020/1 00000001", "--reply-to", "1"]
        result = subprocess.run([MBTOOL, *args], input=".leading dot\nBody %d\n" % i,
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise SystemExit("mbtool post failed: " + result.stderr)
    return aid


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_config(root, groups, extra=""):
    port = free_port()
    path = os.path.join(root, "mbnntpd.cfg")
    with open(path, "w") as f:
        f.write("; test configuration\nLISTEN 127.0.0.1:%d\nLOGFILE \"%s/mbnntpd.log\"\n" % (port, root))
        for name, aid in groups:
            f.write('GROUP %s "%s" ECHO 2:5020/1 "Test origin"\n' % (name, aid))
        f.write(extra)
    return path, port


def start_server(config, port):
    server = subprocess.Popen([MBNNTPD, "--config", config], stderr=subprocess.PIPE)
    deadline = time.time() + 10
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


def check(condition, what):
    if not condition:
        raise SystemExit("FAILED: " + what)


def raw_exchange(port, data, expect_lines):
    """Sends raw bytes, returns the first expect_lines answer lines after the greeting."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        f = s.makefile("rb")
        f.readline()
        s.sendall(data)
        return [f.readline() for _ in range(expect_lines)]


def read_format(letter):
    root = tempfile.mkdtemp(prefix="mbnntpd_e2e_")
    try:
        aid = make_base(letter, root)
        group = "fido.test." + letter.lower()
        config, port = write_config(root, [(group, aid)])
        server = start_server(config, port)
        try:
            with nntplib.NNTP("127.0.0.1", port, readermode=True, timeout=10) as n:
                caps = n.getcapabilities()
                check("READER" in caps and caps.get("VERSION") == ["2"], "capabilities %r" % caps)
                _, groups = n.list()
                check(len(groups) == 1 and groups[0].group == group, "list %r" % groups)
                _, count, first, last, name = n.group(group)
                check(count == 3 and name == group, "group")
                check((int(groups[0].first), int(groups[0].last)) == (first, last), "list and group agree")
                n1, n2, n3 = first, first + 1, last
                check(last - first == 2, "three numbers in a row %d-%d" % (first, last))
                _, overviews = n.over((first, last))
                check([o[0] for o in overviews] == [n1, n2, n3], "over numbers %r" % overviews)
                fields = overviews[1][1]
                check(fields["subject"] == "Subject 2", "over subject %r" % fields)
                check("Ivan_Petrov@f1.n5020.z2.fidonet.org" in fields["from"], "over from %r" % fields)
                check(fields["message-id"] == "<00000002@f1.n5020.z2.fidonet.org>", "over id %r" % fields)
                check(fields["references"] == "<00000001@f1.n5020.z2.fidonet.org>", "over refs %r" % fields)
                check(fields["date"].startswith("Sat, 02 Mar 2024 14:05:00"), "over date %r" % fields)
                check(int(fields[":lines"]) == 2, "over lines %r" % fields)
                _, info = n.article(n2)
                lines = info.lines
                check(info.number == n2 and info.message_id == "<00000002@f1.n5020.z2.fidonet.org>", "article 2")
                check(int(fields[":bytes"]) == sum(len(x) + 2 for x in lines), "bytes %r" % fields)
                blank = lines.index(b"")
                head, body = lines[:blank], lines[blank + 1:]
                check(b"Newsgroups: " + group.encode() in head, "newsgroups header")
                check(b".leading dot" in body and b"Body 2" in body, "body %r" % body)
                _, by_id = n.article("<00000003@f1.n5020.z2.fidonet.org>")
                check(b"Body 3" in by_id.lines and by_id.message_id == "<00000003@f1.n5020.z2.fidonet.org>", "by id")
                try:
                    n.article(99)
                    check(False, "article 99 exists")
                except nntplib.NNTPTemporaryError as e:
                    check(str(e).startswith("423"), "423 for a missing article")
                _, hdrs = n.xhdr("subject", "%d-%d" % (first, last))
                check([h[1] for h in hdrs] == ["Subject 1", "Subject 2", "Subject 3"], "xhdr %r" % hdrs)
                _, next_number, _ = n.next()
                check(next_number == n3, "next %r" % next_number)
            # The base grows while the server runs, and while a reader has
            # the group selected (its base open): a new GROUP shows it.
            keeper = nntplib.NNTP("127.0.0.1", port, timeout=10)
            keeper.group(group)
            keeper.article(n1)
            mbtool("post", aid, "--from", "Late", "--to", "All", "--subject", "Fourth", "--type", "echo")
            _, count, _, last, _ = keeper.group(group)
            check((count, last) == (4, n3 + 1), "the reader with the base open sees the new mail")
            keeper.quit()
            with nntplib.NNTP("127.0.0.1", port, timeout=10) as n:
                _, count, first, last, _ = n.group(group)
                check((count, first, last) == (4, n1, n3 + 1), "group after growth %r" % ((count, first, last),))
            mbtool("delete", aid, str(n2))
            with nntplib.NNTP("127.0.0.1", port, timeout=10) as n:
                _, count, first, last, _ = n.group(group)
                check(count == 3, "a deleted message is gone (count %d)" % count)
                # Article numbers never move to another message, also in
                # Squish, whose shown numbers close up after a deletion.
                try:
                    n.stat(n2)
                    check(False, "the deleted article still answers")
                except nntplib.NNTPTemporaryError as e:
                    check(str(e).startswith("423"), "423 for the deleted message")
                _, number, message_id = n.stat(n3)
                check((number, message_id) == (n3, "<00000003@f1.n5020.z2.fidonet.org>"),
                      "article 3 keeps its number %r" % ((number, message_id),))
                _, hdrs = n.xhdr("subject", "%d-%d" % (first, last))
                check([h[0] for h in hdrs] == [str(n1), str(n3), str(n3 + 1)], "xhdr numbers %r" % hdrs)
            answers = raw_exchange(port, b"A" * 2000 + b"\r\nGROUP \x00\x01\r\nXYZZY\r\nDATE\r\nQUIT\r\n", 4)
            check(answers[0].startswith(b"501"), "overlong line %r" % answers)
            check(answers[1].startswith(b"501"), "control bytes %r" % answers)
            check(answers[2].startswith(b"500"), "unknown command %r" % answers)
            check(answers[3].startswith(b"111 "), "server still answers %r" % answers)
            check(server.poll() is None, "server alive")
        finally:
            stop_server(server)
        log = open(os.path.join(root, "mbnntpd.log")).read()
        check("connected" in log and "listening on 127.0.0.1" in log, "log %r" % log)
    finally:
        shutil.rmtree(root)


def inetd_case():
    root = tempfile.mkdtemp(prefix="mbnntpd_e2e_")
    try:
        aid = make_base("J", root)
        config, _ = write_config(root, [("fido.inetd", aid)])
        commands = b"GROUP fido.inetd\r\nARTICLE 1\r\nQUIT\r\n"
        result = subprocess.run([MBNNTPD, "--config", config, "--inetd"], input=commands,
                                capture_output=True, timeout=20)
        out = result.stdout
        check(result.returncode == 0, "inetd exit %d" % result.returncode)
        # No USER may post, so the greeting says no posting (201, RFC 3977 5.1.1).
        check(out.startswith(b"201 "), "greeting %r" % out[:40])
        check(b"\r\n211 3 1 3 fido.inetd\r\n" in out, "group %r" % out)
        check(b"\r\n220 1 <00000001@f1.n5020.z2.fidonet.org>\r\n" in out, "article")
        check(b"\r\n..leading dot\r\nBody 1\r\n.\r\n" in out, "dot-stuffed body %r" % out)
        check(out.endswith(b"205 Closing connection\r\n"), "quit")
    finally:
        shutil.rmtree(root)


def connect_once_free(port):
    """A client, once the server has let go of a connection that just ended
    (the probe of start_server, or a client that quit): it may take the
    server a moment to see the end and free the place."""
    deadline = time.time() + 10
    while True:
        try:
            return nntplib.NNTP("127.0.0.1", port, timeout=10)
        except nntplib.NNTPTemporaryError as e:
            if not str(e).startswith("400") or time.time() > deadline:
                raise
            time.sleep(0.05)


def maxclients_case():
    root = tempfile.mkdtemp(prefix="mbnntpd_e2e_")
    try:
        aid = make_base("F", root)
        config, port = write_config(root, [("fido.max", aid)], "MAXCLIENTS 2\n")
        server = start_server(config, port)
        try:
            a = connect_once_free(port)
            b = connect_once_free(port)
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                greeting = s.makefile("rb").readline()
            check(greeting.startswith(b"400 "), "third client greeting %r" % greeting)
            a.quit()
            c = connect_once_free(port)
            check(c.group("fido.max")[1] == 3, "a freed place is taken")
            c.quit()
            b.quit()
        finally:
            stop_server(server)
    finally:
        shutil.rmtree(root)


def idle_case():
    root = tempfile.mkdtemp(prefix="mbnntpd_e2e_")
    try:
        aid = make_base("F", root)
        config, port = write_config(root, [("fido.idle", aid)], "IDLETIMEOUT 1\n")
        server = start_server(config, port)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                f = s.makefile("rb")
                f.readline()
                started = time.time()
                line = f.readline()
                elapsed = time.time() - started
                check(line.startswith(b"400 "), "idle answer %r" % line)
                check(f.readline() == b"", "closed after idle")
                check(0.8 < elapsed < 5, "idle after %.1f s" % elapsed)
        finally:
            stop_server(server)
    finally:
        shutil.rmtree(root)


def sighup_case():
    root = tempfile.mkdtemp(prefix="mbnntpd_e2e_")
    try:
        aid = make_base("J", root)
        aid2 = make_base("S", root)
        config, port = write_config(root, [("fido.one", aid)])
        server = start_server(config, port)
        try:
            early = nntplib.NNTP("127.0.0.1", port, timeout=10)
            text = open(config).read()
            with open(config, "w") as f:
                f.write(text + 'GROUP fido.two "%s" ECHO 2:5020/1 "o"\n' % aid2)
            server.send_signal(signal.SIGHUP)
            time.sleep(1.2)
            with nntplib.NNTP("127.0.0.1", port, timeout=10) as n:
                names = sorted(g.group for g in n.list()[1])
                check(names == ["fido.one", "fido.two"], "new config after SIGHUP %r" % names)
            names = sorted(g.group for g in early.list()[1])
            check(names == ["fido.one"], "an open connection keeps its config %r" % names)
            early.quit()
            with open(config, "w") as f:
                f.write(text + "MAXCLIENTS zero\n")
            server.send_signal(signal.SIGHUP)
            time.sleep(1.2)
            with nntplib.NNTP("127.0.0.1", port, timeout=10) as n:
                names = sorted(g.group for g in n.list()[1])
                check(names == ["fido.one", "fido.two"], "a bad config keeps the old %r" % names)
            check(server.poll() is None, "server alive after a bad config")
        finally:
            stop_server(server)
        log = open(os.path.join(root, "mbnntpd.log")).read()
        check("configuration reread" in log, "reread logged")
        check("configuration not reread, the old one stays: " in log and ":5: MAXCLIENTS" in log, "bad config logged %r" % log)
    finally:
        shutil.rmtree(root)


def highnumber_case():
    """A JAM base numbering from 0x7fffffff (its header's BaseMsgNum, bytes
    20 to 23 of the .jhr), emptied again: the low mark is 2^31."""
    root = tempfile.mkdtemp(prefix="mbnntpd_e2e_")
    try:
        os.makedirs(os.path.join(root, "jam"))
        aid = "J" + root + "/jam/echo"
        mbtool("create", aid)
        with open(root + "/jam/echo.jhr", "r+b") as f:
            f.seek(20)
            f.write(b"\xff\xff\xff\x7f")
        mbtool("post", aid, "--from", "a", "--to", "b", "--subject", "s", "--type", "echo")
        mbtool("delete", aid, "2147483647")
        config, _ = write_config(root, [("fido.high", aid)])
        result = subprocess.run([MBNNTPD, "--config", config, "--inetd"], input=b"GROUP fido.high\r\nLIST\r\nQUIT\r\n",
                                capture_output=True, timeout=20)
        check(b"\r\n211 0 2147483648 2147483647 fido.high\r\n" in result.stdout, "group range %r" % result.stdout)
        check(b"\r\nfido.high 2147483647 2147483648 n\r\n" in result.stdout, "list range %r" % result.stdout)
    finally:
        shutil.rmtree(root)


def missingbase_case():
    """A GROUP whose base is not there: said at start and on SIGHUP, and
    logged once, not by every reader."""
    root = tempfile.mkdtemp(prefix="mbnntpd_e2e_")
    try:
        aid = make_base("J", root)
        gone = "J" + root + "/nowhere/echo"
        config, port = write_config(root, [("fido.here", aid), ("fido.gone", gone)])
        server = start_server(config, port)
        try:
            for _ in range(3):
                with nntplib.NNTP("127.0.0.1", port, timeout=10) as n:
                    n.list()
                    try:
                        n.group("fido.gone")
                        check(False, "a missing base selected")
                    except nntplib.NNTPTemporaryError as e:
                        check(str(e).startswith("403"), "403 for the missing base")
            server.send_signal(signal.SIGHUP)
            deadline = time.time() + 10
            while time.time() < deadline:
                if open(os.path.join(root, "mbnntpd.log")).read().count("GROUP fido.gone: cannot open its base") == 2:
                    break
                time.sleep(0.1)
        finally:
            stop_server(server)
        err = server.stderr.read().decode()
        check("GROUP fido.gone: cannot open its base" in err, "said at start: %r" % err)
        log = open(os.path.join(root, "mbnntpd.log")).read()
        check(log.count("GROUP fido.gone: cannot open its base") == 2, "at start and on SIGHUP: %s" % log)
        check(log.count(": cannot open fido.gone") == 1, "readers' failures logged once: %s" % log)
    finally:
        shutil.rmtree(root)


if CASE in "EFHJS" and len(CASE) == 1:
    read_format(CASE)
elif CASE == "inetd":
    inetd_case()
elif CASE == "maxclients":
    maxclients_case()
elif CASE == "idle":
    idle_case()
elif CASE == "sighup":
    sighup_case()
elif CASE == "highnumber":
    highnumber_case()
elif CASE == "missingbase":
    missingbase_case()
else:
    raise SystemExit("unknown case " + CASE)
print("ok")
