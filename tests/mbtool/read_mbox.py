# SPDX-License-Identifier: MIT
"""Reads an mbox written by `mbtool export --format mbox` with Python's
mailbox module and checks the two messages the end-to-end test posted.
Exits 1 with the reasons when anything is not as expected."""
import email.header
import mailbox
import sys

problems = []


def expect(what, got, wanted):
    if got != wanted:
        problems.append(f"{what}: got {got!r}, wanted {wanted!r}")


def decoded(value):
    parts = email.header.decode_header(value)
    return b"".join(p if isinstance(p, bytes) else p.encode("latin-1") for p, _ in parts)


box = mailbox.mbox(sys.argv[1], create=False)
with_control = sys.argv[2] == "control-lines"
messages = list(box)
expect("message count", len(messages), 2)
first, second = messages[0], messages[1]

expect("first From", first["From"], '"John Doe" <John_Doe@p3.f1.n250.z2.fidonet.org>')
expect("first To", first["To"], '"Jane Roe" <Jane_Roe@f3.n2.z1.fidonet.org>')
expect("first Subject", first["Subject"], "First")
expect("first Date", first["Date"], "Fri, 05 Jan 1996 09:07:00 -0000")
expect("envelope", first.get_from(), "John_Doe@p3.f1.n250.z2.fidonet.org Fri Jan  5 09:07:00 1996")
if with_control:
    expect("Message-ID", first["Message-ID"], "<1a2b3c4d@f1.n250.z2.fidonet.org>")
    expect("X-FTN-PID", first["X-FTN-PID"], "mbtool-test")
    expect("second charset", second.get_content_charset(), "ibm437")
else:
    expect("first charset", first.get_content_charset(), "unknown-8bit")
body = first.get_payload(decode=True)
expect("first body", body, b"Dear Jane,\n>From here on it is mbox.\n>>From quoted already\nBye\n")

expect("second From", decoded(second["From"]).startswith(b"J\x81rgen M\x94ller"), True)
# The address part is ASCII: the name in Latin letters (the name itself is
# in the encoded words before it).
expect("second address", second["From"].endswith("<Jurgen_Moller@f1.n250.z2.fidonet.org>"), True)
expect("second Subject", decoded(second["Subject"]), b"Gr\x81\xe1e")
expect("second Date", second["Date"], "Fri, 31 Dec 1999 23:59:00 -0000")
expect("second body", second.get_payload(decode=True), b"Sch\x94n\n")

if problems:
    print("\n".join(problems))
    sys.exit(1)
