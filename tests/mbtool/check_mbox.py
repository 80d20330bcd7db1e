# SPDX-License-Identifier: MIT
"""Reads an mbox with Python's mailbox module and checks that it holds
exactly COUNT messages and that no body line begins with "From " (the
mboxrd quoting must have caught every one).

usage: check_mbox.py MBOX COUNT
Exits 1 with the reasons when anything is not as expected."""
import mailbox
import sys

box = mailbox.mbox(sys.argv[1], create=False)
messages = list(box)
problems = []
if len(messages) != int(sys.argv[2]):
    problems.append(f"{len(messages)} messages, wanted {sys.argv[2]}: "
                    + ", ".join(repr(m["Subject"]) for m in messages))
for message in messages:
    body = message.get_payload(decode=True) or b""
    for line in body.split(b"\n"):
        if line.startswith(b"From "):
            problems.append(f"an unquoted From line in {message['Subject']!r}: {line!r}")
if problems:
    print("\n".join(problems))
    sys.exit(1)
