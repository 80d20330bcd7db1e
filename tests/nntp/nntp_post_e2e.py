#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Posting through mbnntpd with nntplib, for one format: read the group
(list, group, over, article by number and by id), post, reply to a
FidoNet message and to our own post, and check both what the base holds
(the control lines, text and attributes) and the References the server
shows for the reply; netmail with an address; a refused post stores
nothing.

usage: nntp_post_e2e.py BIN_DIR FORMAT_LETTER"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nntp_helpers as h  # noqa: E402
from nntp_helpers import nntplib  # noqa: E402

SEED_MSGID = "2:5020/1 1a2b3c4d"
SEED_ID = "<1a2b3c4d@f1.n5020.z2.fidonet.org>"


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def post_lines(headers, body):
    text = "".join("%s: %s\r\n" % pair for pair in headers) + "\r\n" + body
    return [line.encode("utf-8") for line in text.split("\r\n")]


def control(message, keyword):
    for line in message["control_lines"]:
        if line.startswith(keyword + ": "):
            return line[len(keyword) + 2:]
    return None


def main():
    bin_dir, letter = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="morvalen-nntp-") as work:
        echo_id, net_id = h.area_ids(letter, work + "/base")
        h.create_base(bin_dir, echo_id, work + "/base")
        h.create_base(bin_dir, net_id, work + "/base")
        h.mbtool(bin_dir, "post", echo_id, "--from", "Ann Other", "--to", "All", "--subject", "seed",
                 "--orig", "2:5020/1", "--type", "echo", "--kludge", "MSGID: " + SEED_MSGID,
                 stdin=b"the first message\r")
        config = os.path.join(work, "mbnntpd.conf")
        h.write_config(config, [("fido.test", echo_id, "ECHO"), ("fido.netmail", net_id, "NET")],
                       [("eva", "Eva Lindqvist", "*"), ("reader", "Read Only", "fido.netmail")],
                       ['SERIALFILE "%s"' % os.path.join(work, "serial")],
                       ["UTF8 fido.netmail STORE"])
        log = open(os.path.join(work, "server.err"), "wb")
        server, client = h.connect(bin_dir, config, log, user="eva")
        try:
            groups = {info.group for info in client.list()[1]}
            check({"fido.test", "fido.netmail"} <= groups, "LIST shows %s" % groups)
            _, count, first, last, _ = client.group("fido.test")
            check(count == 1, "one message in the group, not %d" % count)
            _, overviews = client.over((first, last))
            check(len(overviews) == 1 and overviews[0][1]["subject"] == "seed", "OVER %r" % overviews)
            _, by_number = client.article(first)
            check(h.header_of(by_number.lines, "Message-ID") == SEED_ID, "seed Message-ID")
            _, by_id = client.article(SEED_ID)
            check(by_id.number in (0, first), "ARTICLE by id")

            # A reply to the FidoNet message, in UTF-8 from the newsreader.
            client.post(post_lines([("From", "Someone Else <x@example.org>"), ("Newsgroups", "fido.test"),
                                    ("Subject", "Re: seed"), ("References", SEED_ID),
                                    ("X-Comment-To", "Ann Other"),
                                    ("Content-Type", "text/plain; charset=UTF-8"),
                                    ("Content-Transfer-Encoding", "8bit")],
                                   "Gr\u00fc\u00dfe aus K\u00f6ln\r\n"))
            stored = h.stored_messages(bin_dir, echo_id)
            check(len(stored) == 2, "the reply is stored: %d messages" % len(stored))
            reply = stored[1]
            check(reply["from"] == "Eva Lindqvist", "From is the login's real name: %r" % reply["from"])
            check(reply["to"] == "Ann Other", "To from X-Comment-To: %r" % reply["to"])
            check(reply["orig"] == h.AKA, "orig address %r" % reply["orig"])
            check(control(reply, "REPLY") == SEED_MSGID, "REPLY %r" % control(reply, "REPLY"))
            msgid = control(reply, "MSGID") or ""
            check(msgid.startswith(h.AKA + " ") and len(msgid.split()[1]) == 8, "MSGID %r" % msgid)
            check(control(reply, "CHRS") == "CP437 2", "CHRS %r" % control(reply, "CHRS"))
            check((control(reply, "PID") or "").startswith("Morvalen "), "PID")
            check(control(reply, "TZUTC") is not None, "TZUTC")
            text = h.text_of(reply)
            check(text.startswith(b"Gr\x81\xe1e aus K\x94ln\r"), "text in CP437: %r" % text)
            check(b"\r--- Morvalen " in text and
                  text.endswith((" * Origin: %s (%s)\r" % (h.ORIGIN, h.AKA)).encode()), "tear and origin")
            check("local" in reply["attributes"] and "sent" not in reply["attributes"], "local, unsent")

            # The server shows the stored REPLY as References again.
            _, count, first, last, _ = client.group("fido.test")
            check(count == 2, "two messages in the group")
            _, shown = client.article(last)
            reply_id = h.header_of(shown.lines, "Message-ID")
            check(SEED_ID in (h.header_of(shown.lines, "References") or ""), "References shows the seed")
            check(reply_id == "<%s@f999.n5020.z2.fidonet.org>" % msgid.split()[1],
                  "Message-ID from the MSGID: %r" % reply_id)

            # A reply to our own post: REPLY is our MSGID.
            client.post(post_lines([("From", "eva"), ("Newsgroups", "fido.test"), ("Subject", "Re: Re: seed"),
                                    ("References", SEED_ID + " " + reply_id)], "again\r\n"))
            stored = h.stored_messages(bin_dir, echo_id)
            check(len(stored) == 3 and control(stored[2], "REPLY") == msgid, "REPLY to our own post")

            # Netmail goes to the address given, private.
            client.post(post_lines([("From", "eva"), ("Newsgroups", "fido.netmail"), ("Subject", "hello"),
                                    ("X-Comment-To", "Sysop <2:5020/1.2>")], "netmail text\r\n"))
            net = h.stored_messages(bin_dir, net_id)
            check(len(net) == 1 and net[0]["dest"] == "2:5020/1.2" and net[0]["to"] == "Sysop",
                  "netmail stored: %r" % net)
            check("private" in net[0]["attributes"] and h.text_of(net[0]) == b"netmail text\r", "netmail shape")

            # Text CP437 cannot hold: refused where the group says nothing
            # (441 with the reason a newsreader shows), stored as UTF-8 with
            # CHRS UTF-8 4 where it says UTF8 STORE; never "?".
            world = "\u00c4\u00d6\u00dc \u00e4\u00f6\u00fc \u00df \u2014 \u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440! \u2713"
            try:
                client.post(post_lines([("From", "eva"), ("Newsgroups", "fido.test"), ("Subject", "world"),
                                        ("Content-Type", "text/plain; charset=UTF-8")], world + "\r\n"))
                raise AssertionError("a post CP437 cannot hold was taken")
            except nntplib.NNTPTemporaryError as refused:
                check(str(refused).startswith("441 newsgroup fido.test keeps its messages in CP437, and CP437 has no "),
                      "441 with the reason: %s" % refused)
            check(len(h.stored_messages(bin_dir, echo_id)) == 3, "nothing stored by the refused post")
            client.post(post_lines([("From", "eva"), ("Newsgroups", "fido.netmail"), ("Subject", world),
                                    ("X-Comment-To", "Sysop <2:5020/1.2>"),
                                    ("Content-Type", "text/plain; charset=UTF-8")], world + "\r\n"))
            net = h.stored_messages(bin_dir, net_id)
            check(len(net) == 2 and control(net[1], "CHRS") == "UTF-8 4", "stored as UTF-8: %r" % net[-1:])
            check(h.text_of(net[1]) == (world + "\r").encode("utf-8"), "the text whole: %r" % h.text_of(net[1]))
            check(net[1]["subject"].encode("latin-1") == world.encode("utf-8")[:71].decode("utf-8", "ignore").encode(),
                  "the subject whole as far as it fits: %r" % net[1]["subject"])
            client.group("fido.netmail")
            _, shown = client.article(net[1]["stored_number"])
            check(("Content-Type: text/plain; charset=UTF-8").encode() in shown.lines, "read back as UTF-8")
            check(world.encode("utf-8") in shown.lines, "the text read back: %r" % shown.lines)

            # Refused: a newsgroup that is not configured; nothing is stored anywhere.
            try:
                client.post(post_lines([("From", "eva"), ("Newsgroups", "fido.test,alt.none"),
                                        ("Subject", "x")], "x\r\n"))
                raise AssertionError("a post to an unknown group was accepted")
            except nntplib.NNTPTemporaryError as refused:
                check(str(refused).startswith("441"), "441: %s" % refused)
            check(len(h.stored_messages(bin_dir, echo_id)) == 3, "nothing stored by the refused post")
            client.quit()
        finally:
            server.close()
            log.close()
        with open(os.path.join(work, "server.err"), "rb") as err:
            errors = err.read().decode("utf-8", "replace")
        sys.stderr.write(errors)
        # A sanitizer's report, or any crash, ends the server otherwise.
        check(server.process.returncode == 0, "mbnntpd exited with %s" % server.process.returncode)
    print("ok: posting through mbnntpd into format %s" % letter)


if __name__ == "__main__":
    main()
