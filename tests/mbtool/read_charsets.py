# SPDX-License-Identifier: MIT
"""Reads the mbox and JSON exports of the character-set test with Python's
mailbox, email and json modules and checks what a mail reader sees.

usage: read_charsets.py BYTES.mbox UTF8.mbox UTF8.json
Exits 1 with the reasons when anything is not as expected."""
import json
import mailbox
import sys

RUSSIAN = "Привет, мир"
GERMAN = "Grüße aus Köln █"
problems = []


def expect(what, got, wanted):
    if got != wanted:
        problems.append(f"{what}: got {got!r}, wanted {wanted!r}")


def body(message):
    return message.get_payload(decode=True).decode(message.get_content_charset())


plain = list(mailbox.mbox(sys.argv[1], create=False))
expect("messages in the byte-exact mbox", len(plain), 3)
if len(plain) == 3:
    expect("charset from CHRS", plain[0].get_content_charset(), "ibm866")
    expect("text in CP866", body(plain[0]), RUSSIAN + "\n")
    expect("Message-ID", plain[0]["Message-ID"], "<1a2b3c4d@f1.n250.z2.fidonet.org>")
    expect("charset without CHRS", plain[1].get_content_charset(), "ibm437")
    expect("text in CP437", body(plain[1]), GERMAN + "\n")
    expect("In-Reply-To", plain[1]["In-Reply-To"], "<1a2b3c4d@f1.n250.z2.fidonet.org>")
    expect("charset named by CODEPAGE", plain[2].get_content_charset(), "koi8-r")

recoded = list(mailbox.mbox(sys.argv[2], create=False))
expect("messages in the UTF-8 mbox", len(recoded), 3)
for message in recoded:
    expect("charset with --utf8", message.get_content_charset(), "utf-8")
if len(recoded) == 3:
    expect("UTF-8 text from CP866", body(recoded[0]), RUSSIAN + "\n")
    expect("UTF-8 text from CP437", body(recoded[1]), GERMAN + "\n")
    expect("UTF-8 text from KOI8-R", body(recoded[2]), RUSSIAN + "\n")
    expect("UTF-8 subject", str(__import__("email.header").header.make_header(
        __import__("email.header").header.decode_header(recoded[0]["Subject"]))), "Тема")

with open(sys.argv[3], encoding="utf-8") as f:
    lines = [json.loads(line) for line in f if line.strip()]
expect("JSON lines", len(lines), 3)
if len(lines) == 3:
    expect("JSON charset", [m["charset"] for m in lines], ["CP866", "CP437", "KOI8-R"])
    # The text ends with the body; in most formats the control lines come first.
    expect("JSON text", lines[0]["text"].split("\r")[-2:], [RUSSIAN, ""])
    expect("JSON subject", lines[0]["subject"], "Тема")
    expect("JSON text from CP437", lines[1]["text"].split("\r")[-2:], [GERMAN, ""])

if problems:
    print("\n".join(problems))
    sys.exit(1)
