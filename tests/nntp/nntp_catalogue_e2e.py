#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The news server serving the areas of a husky fidoconfig: GROUPS * FROM
the tosser's configuration, whose areas are JAM, Squish and *.MSG bases
named as the tosser names their files, a netmail area, a bad area, a
passthrough area; nntplib lists and reads every group; SIGHUP after the
fidoconfig gained an area serves it, and a broken fidoconfig keeps the
groups there were.

usage: nntp_catalogue_e2e.py BIN_DIR
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nntp_helpers as h  # noqa: E402
from nntp_helpers import nntplib  # noqa: E402

BIN = sys.argv[1]


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def post(area_id, subject, body, kind="echo"):
    h.mbtool(BIN, "post", area_id, "--from", "Ivan Petrov", "--to", "All", "--subject", subject,
             "--orig", "2:5020/1", "--type", kind, stdin=body)


def make_base(area_id, subject, body, kind="echo"):
    if area_id[0] == "F":
        os.makedirs(area_id[1:], exist_ok=True)
    h.mbtool(BIN, "create", area_id)
    post(area_id, subject, body, kind)


def log_text(root):
    try:
        with open(os.path.join(root, "mbnntpd.log"), encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def wait_for_log(root, text, count, server):
    """Until `text` stands `count` times in the server's log."""
    deadline = time.time() + 30
    while log_text(root).count(text) < count:
        if server.poll() is not None:
            raise AssertionError("mbnntpd ended:\n" + log_text(root))
        if time.time() > deadline:
            raise AssertionError("the log never said %r %d times:\n%s" % (text, count, log_text(root)))
        time.sleep(0.05)


def names(client):
    return sorted(g.group for g in client.list()[1])


def main():
    # A tosser's configuration splits its words at blanks, as users' paths
    # there hold none: under a TMPDIR with a blank, /tmp takes the test.
    parent = tempfile.gettempdir()
    root = tempfile.mkdtemp(prefix="mbnntpd_catalogue_", dir=parent if " " not in parent else "/tmp")
    server = None
    try:
        bases = os.path.join(root, "bases")
        os.makedirs(bases)
        # The files as hpt makes them: a Squish area "ru.fidonet" is
        # ru.fidonet.sqd/.sqi/.sql, a JAM area ru.linux.jhr and so on.
        make_base("J" + bases + "/ru.linux", "JAM subject", b"\x8f\xe0\xa8\xa2\xa5\xe2 from JAM\r")
        make_base("S" + bases + "/ru.fidonet.sqd", "Squish subject", b"Body of Squish\r")
        make_base("F" + bases + "/msg/su.general", "MSG subject", b"Body of MSG\r")
        make_base("F" + bases + "/netmail", "Netmail subject", b"Body of netmail\r", kind="net")
        make_base("J" + bases + "/bad", "Bad subject", b"Body of bad\r")
        fido = os.path.join(root, "fido")
        os.makedirs(fido)
        fidoconfig = os.path.join(fido, "config")
        with open(os.path.join(fido, "echoes"), "w") as f:
            f.write("EchoAreaDefaults -b Jam -p 30\n"
                    "EchoArea RU.LINUX    [BASES]/ru.linux -d \"Linux, in Russian\"\n"
                    "EchoArea RU.FIDONET  [BASES]/ru.fidonet -b Squish\n"
                    "EchoArea SU.GENERAL  [BASES]/msg/su.general -b Msg\n"
                    "EchoArea RU.RELAY    passthrough\n"
                    "EchoAreaDefaults OFF\n")
        with open(fidoconfig, "w") as f:
            f.write("# husky fidoconfig\n"
                    "set BASES=%s\n"
                    "Address 2:5020/1\n"
                    "NetmailArea NETMAIL [BASES]/netmail -b Msg\n"
                    "BadArea BAD [BASES]/bad -b Jam\n"
                    "include echoes\n" % bases)
        config = os.path.join(root, "mbnntpd.cfg")
        h.write_config(config, [], [("eva", "Eva Lindqvist", "*")],
                       extra=["LISTEN 127.0.0.1:0", 'LOGFILE "%s"' % os.path.join(root, "mbnntpd.log"),
                              'SERIALFILE "%s"' % os.path.join(root, "serial"), "UTF8 STORE",
                              # The tosser's configuration, relative to this one.
                              'GROUPS * FROM fido/config 2:5020/1.5 "Catalogue test"'],
                       after_groups=["CHARSET ru.linux CP866"])
        checked = subprocess.run([os.path.join(BIN, "mbnntpd"), "--config", config, "--check"],
                                 capture_output=True, text=True, timeout=60)
        check(checked.returncode == 0 and checked.stdout.splitlines() == [
            "netmail F%s/netmail NET" % bases, "bad J%s/bad ECHO read-only" % bases,
            "ru.linux J%s/ru.linux ECHO" % bases, "ru.fidonet S%s/ru.fidonet.sqd ECHO" % bases,
            "su.general F%s/msg/su.general ECHO" % bases], "--check said:\n" + checked.stdout + checked.stderr)
        check("the tag RU.RELAY at " in checked.stderr and "cannot open" not in checked.stderr,
              "--check said:\n" + checked.stderr)
        server = subprocess.Popen([os.path.join(BIN, "mbnntpd"), "--config", config], stderr=subprocess.DEVNULL,
                                  env=h.server_environment())
        port = h.listening_port(server, os.path.join(root, "mbnntpd.log"))
        log = log_text(root)
        check(log.count("the tag RU.RELAY at %s:5 left out: passthrough area" % os.path.join(fido, "echoes")) == 1,
              "the passthrough area said once:\n" + log)

        served = ["bad", "netmail", "ru.fidonet", "ru.linux", "su.general"]
        early = nntplib.NNTP("127.0.0.1", port, timeout=30)
        check(names(early) == served, "groups %r" % names(early))
        _, descriptions = early.descriptions("*")
        check(descriptions["ru.linux"] == "Linux, in Russian", "descriptions %r" % descriptions)
        check(descriptions["netmail"] == "FidoNet netmail area", "descriptions %r" % descriptions)
        for group, subject, text in [("ru.linux", "JAM subject", "Привет from JAM"),
                                     ("ru.fidonet", "Squish subject", "Body of Squish"),
                                     ("su.general", "MSG subject", "Body of MSG"),
                                     ("netmail", "Netmail subject", "Body of netmail"),
                                     ("bad", "Bad subject", "Body of bad")]:
            _, count, first, _, _ = early.group(group)
            check(count == 1, "%s holds %d" % (group, count))
            _, article = early.article(first)
            head = b"\n".join(article.lines[:article.lines.index(b"")])
            charset = "cp866" if group == "ru.linux" else "ibm437"
            body = b"\n".join(article.lines[article.lines.index(b"") + 1:]).decode(charset)
            check(b"Subject: " + subject.encode() in head and text in body,
                  "%s article:\n%s\n%s" % (group, head.decode("latin-1"), body))
        # Netmail is posted as netmail, and nothing to the bad area.
        with nntplib.NNTP("127.0.0.1", port, timeout=30) as user:
            user.login("eva", h.PASSWORD, usenetrc=False)
            flags = {g.group: g.flag for g in user.list()[1]}
            check(flags == {"bad": "n", "netmail": "y", "ru.fidonet": "y", "ru.linux": "y", "su.general": "y"},
                  "posting flags %r" % flags)
            try:
                user.post(b"From: eva\r\nNewsgroups: bad\r\nSubject: x\r\n\r\ntext\r\n")
                check(False, "a post to the bad area was taken")
            except nntplib.NNTPTemporaryError as e:
                check(str(e).startswith("441") and "bad takes no posts" in str(e), "refused with %s" % e)

        # The tosser's configuration gains an area; SIGHUP serves it.
        make_base("J" + bases + "/ru.new", "New subject", b"Body of new\r")
        with open(os.path.join(fido, "echoes"), "a") as f:
            f.write("EchoArea RU.NEW %s/ru.new -b Jam\n" % bases)
        server.send_signal(signal.SIGHUP)
        wait_for_log(root, "configuration reread from", 1, server)
        with nntplib.NNTP("127.0.0.1", port, timeout=30) as n:
            check(names(n) == sorted(served + ["ru.new"]), "after SIGHUP %r" % names(n))
            _, count, first, _, _ = n.group("ru.new")
            _, article = n.article(first)
            check(count == 1 and b"Body of new" in article.lines, "the new area's article %r" % (article.lines,))
        check(names(early) == served, "an open connection keeps its groups %r" % names(early))
        early.quit()

        # A broken tosser's configuration: logged, the groups stay.
        with open(os.path.join(fido, "echoes"), "a") as f:
            f.write("EchoArea ru.new %s/other -b Jam\n" % bases)
        server.send_signal(signal.SIGHUP)
        wait_for_log(root, "configuration not reread, the old one stays", 1, server)
        log = log_text(root)
        check("the tag ru.new is defined twice (first at %s:7)" % os.path.join(fido, "echoes") in log,
              "the error names both lines:\n" + log)
        with nntplib.NNTP("127.0.0.1", port, timeout=30) as n:
            check(names(n) == sorted(served + ["ru.new"]), "after a broken SIGHUP %r" % names(n))
        check(server.poll() is None, "the server serves on")
    except BaseException:
        sys.stderr.write("the server's log:\n" + log_text(root))
        raise
    finally:
        if server is not None:
            server.terminate()
            server.wait(timeout=10)
        shutil.rmtree(root, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
