#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""One message, one identity: mbtool export and mbnntpd give the same
Message-ID, Date and From for it, and one article posted through mbnntpd
and imported by mbtool gives the same bytes.

usage: nntp_identity_e2e.py BIN_DIR CASE
CASE is a format letter (E F H J S: the message is stored in a base of that
format, then exported and served), or sameimport.
"""
import email
import email.header
import email.policy
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nntp_helpers as h  # noqa: E402

BIN = sys.argv[1]
CASE = sys.argv[2]
MBNNTPD = os.path.join(BIN, "mbnntpd")
IVAN = "\u0418\u0432\u0430\u043d \u041f\u0435\u0442\u0440\u043e\u0432"


def check(condition, what):
    if not condition:
        raise SystemExit("FAILED: " + what)


def served_headers(config, commands):
    run = subprocess.run([MBNNTPD, "--config", config, "--inetd"], input=commands, capture_output=True, timeout=30,
                         env=h.server_environment())
    return run.stdout


def header_value(lines, name):
    return h.header_of(lines, name)


def decoded(value):
    return str(email.header.make_header(email.header.decode_header(value)))


def identity_case(letter):
    with tempfile.TemporaryDirectory(prefix="mbnntpd_identity_") as work:
        echo_id, _ = h.area_ids(letter, work + "/base")
        h.create_base(BIN, echo_id, work + "/base")
        h.mbtool(BIN, "post", echo_id, "--from", IVAN.encode("cp866"), "--to", "All", "--subject", "Privet",
                 "--orig", "2:5020/1.7", "--type", "echo", "--date", "04-27-01", "--time", "14:05",
                 "--kludge", "MSGID: 2:5020/1.7 1a2b3c4d", "--kludge", "CHRS: CP866 2", "--kludge", "TZUTC: 0300",
                 stdin=b"Body\r")
        mbox = h.mbtool(BIN, "export", echo_id, "--format", "mbox", "--quiet")
        exported = email.message_from_bytes(mbox.split(b"\n", 1)[1], policy=email.policy.compat32)
        config = os.path.join(work, "mbnntpd.cfg")
        h.write_config(config, [("fido.identity", echo_id, "ECHO")], [])
        # HEAD without a number: the group's first article (*.MSG keeps 1.msg
        # for the tosser's high-water mark).
        out = served_headers(config, b"GROUP fido.identity\r\nHEAD\r\nQUIT\r\n")
        lines = out.split(b"\r\n")
        start = next(i for i, line in enumerate(lines) if line.startswith(b"221 "))
        head = lines[start + 1:lines.index(b".", start)]
        for name in ("Message-ID", "Date"):
            check(header_value(head, name) == exported[name],
                  "%s: served %r, exported %r" % (name, header_value(head, name), exported[name]))
        check(exported["Message-ID"] == "<1a2b3c4d@p7.f1.n5020.z2.fidonet.org>", "Message-ID %r" % exported["Message-ID"])
        check(exported["Date"] == "Fri, 27 Apr 2001 14:05:00 +0300", "Date with TZUTC %r" % exported["Date"])
        served_from = header_value(head, "From")
        exported_from = " ".join(exported["From"].split())
        check(served_from == exported_from, "From: served %r, exported %r" % (served_from, exported_from))
        check(served_from.endswith(" <Ivan_Petrov@p7.f1.n5020.z2.fidonet.org>") and served_from.isascii(),
              "an ASCII address %r" % served_from)
        check(decoded(served_from.rsplit(" <", 1)[0]) == IVAN, "the name in an encoded word %r" % served_from)
        record = json.loads(h.mbtool(BIN, "export", echo_id, "--format", "json", "--quiet").splitlines()[0])
        check(record["written"] == "2001-04-27T14:05:00+03:00", "ISO date in the JSON %r" % record.get("written"))
        check(record["date"] == "04-27-01", "the old date field stays %r" % record["date"])


ARTICLE = (
    "From: someone@example.org\r\n"
    "Newsgroups: fido.netmail\r\n"
    "Subject: =?KOI8-R?B?8NLJ18XU?= =?KOI8-R?Q?=2C_=CD=C9=D2?=\r\n"
    "X-Comment-To: Sysop <2:5020/1>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=KOI8-R\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "\r\n"
    "=F0=D2=C9=D7=C5=D4, =CD=C9=D2!   \r\n"
    "A soft=\r\n"
    " break and =3D an equals sign\r\n"
    "Last line\r\n")


def sameimport_case():
    with tempfile.TemporaryDirectory(prefix="mbnntpd_same_") as work:
        _, posted_id = h.area_ids("J", work + "/posted")
        h.create_base(BIN, posted_id, work + "/posted")
        _, imported_id = h.area_ids("J", work + "/imported")
        h.create_base(BIN, imported_id, work + "/imported")
        config = os.path.join(work, "mbnntpd.cfg")
        h.write_config(config, [("fido.netmail", posted_id, "NET")], [("eva", "Eva", "*")],
                       after_groups=["CHARSET fido.netmail CP866"])
        log = open(os.path.join(work, "server.err"), "wb")
        server, client = h.connect(BIN, config, log, user="eva")
        try:
            client.post([line.encode() for line in ARTICLE.split("\r\n")])
            client.quit()
        finally:
            server.close()
            log.close()
        mbox = os.path.join(work, "in.mbox")
        with open(mbox, "wb") as f:
            f.write(b"From someone@example.org Sat Jan  1 00:00:00 2000\n" + ARTICLE.replace("\r\n", "\n").encode())
        h.mbtool(BIN, "import", imported_id, mbox, "--format", "mbox", "--charset", "CP866")
        posted = h.stored_messages(BIN, posted_id)[0]
        imported = h.stored_messages(BIN, imported_id)[0]
        check(posted["subject"] == imported["subject"], "subject: posted %r, imported %r" %
              (posted["subject"], imported["subject"]))
        check(posted["subject"].encode("latin-1") == "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440".encode("cp866"),
              "the subject in CP866 %r" % posted["subject"])
        posted_text, imported_text = h.text_of(posted), h.text_of(imported)
        check(posted_text == imported_text, "text: posted %r, imported %r" % (posted_text, imported_text))
        check(posted_text.startswith("\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440!\r".encode("cp866")) and
              b"A soft break and = an equals sign\r" in posted_text, "decoded text %r" % posted_text)


if CASE == "sameimport":
    sameimport_case()
elif len(CASE) == 1 and CASE in "EFHJS":
    identity_case(CASE)
else:
    raise SystemExit("unknown case " + CASE)
print("ok")
