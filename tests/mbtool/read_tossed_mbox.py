# SPDX-License-Identifier: MIT
"""Reads the mbox exports of a JAM base that crashmail tossed (the copy
peer test) with Python's mailbox and email modules: the Message-ID and
In-Reply-To come from the MSGID and REPLY kludges kept in JAM's header,
the charset from CHRS, and the --utf8 text equals what iconv makes of the
bytes.

usage: read_tossed_mbox.py BYTES.mbox UTF8.mbox EXPECTED_UTF8_BODY_1
Exits 1 with the reasons when anything is not as expected."""
import mailbox
import sys

problems = []


def expect(what, got, wanted):
    if got != wanted:
        problems.append(f"{what}: got {got!r}, wanted {wanted!r}")


plain = list(mailbox.mbox(sys.argv[1], create=False))
expect("messages", len(plain), 2)
if len(plain) == 2:
    expect("Message-ID", plain[0]["Message-ID"], "<1a2b3c4d@f2.n250.z2.fidonet.org>")
    expect("charset of the first", plain[0].get_content_charset(), "ibm437")
    expect("X-FTN-TZUTC", plain[0]["X-FTN-TZUTC"], "0100")
    expect("Message-ID of the reply", plain[1]["Message-ID"], "<1a2b3c4e@f2.n250.z2.fidonet.org>")
    expect("In-Reply-To", plain[1]["In-Reply-To"], "<1a2b3c4d@f2.n250.z2.fidonet.org>")
    expect("charset of the reply", plain[1].get_content_charset(), "ibm866")
recoded = list(mailbox.mbox(sys.argv[2], create=False))
expect("messages with --utf8", len(recoded), 2)
if recoded:
    expect("charset with --utf8", recoded[0].get_content_charset(), "utf-8")
    with open(sys.argv[3], "rb") as f:
        wanted = f.read()
    expect("--utf8 body", recoded[0].get_payload(decode=True), wanted)
if problems:
    print("\n".join(problems))
    sys.exit(1)
