#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""jam_read.py BASE: a reader of JAM bases in pure Python, written for the
benchmark of the module morvalen (bench/run). It gives what a walk of the
module gives, from the files alone: every live message with its header
fields and subfields, its control lines, body and trailer apart, the texts
decoded by the CHRS line (CP437 without one) and the date as a datetime;
and touches each message's sender, subject and text as
bench/python_read.py does, printing the same count and checksum.

BASE is the path of the base without extension (/var/fido/jam/netmail)."""

import datetime
import struct
import sys

# The fixed header (76 bytes): signature, revision, reserved, subfield
# length, times read, MSGID and REPLY CRCs, reply to, first reply, next
# reply, dates written, received and processed (Unix seconds, local
# time), message number, attribute, attribute 2, text offset and length,
# password CRC, cost.
HEADER = struct.Struct("<4sHHIIIIIIIIIIIIIIIII")
SUBFIELD = struct.Struct("<HHI")  # kind, reserved, length
INDEX = struct.Struct("<II")  # name CRC, header offset
DELETED = 0x80000000
OADDRESS, DADDRESS, SENDER, RECEIVER, MSGID, REPLYID, SUBJECT, PID = range(8)
KLUDGE, SEENBY, PATH, FLAGS, TZUTC = 2000, 2001, 2002, 2003, 2004
KEYWORDS = {MSGID: "MSGID: ", REPLYID: "REPLY: ", PID: "PID: ", SEENBY: "SEEN-BY: ",
            PATH: "PATH: ", FLAGS: "FLAGS ", TZUTC: "TZUTC: "}
CODECS = {"CP437": "cp437", "IBMPC": "cp437", "CP850": "cp850", "CP852": "cp852",
          "CP866": "cp866", "CP1251": "cp1251", "CP1252": "cp1252", "LATIN-1": "latin-1",
          "ISO-8859-1": "latin-1", "KOI8-R": "koi8-r", "UTF-8": "utf-8", "ASCII": "ascii"}
EPOCH = datetime.datetime(1970, 1, 1)


class Message:
    __slots__ = ("number", "key", "sender", "to", "subject", "orig", "dest", "written",
                 "attributes", "control_lines", "trailer", "text", "raw")


def codec_of(control_lines):
    for line in control_lines:
        if line.startswith(b"CHRS") or line.startswith(b"CODEPAGE") or line.startswith(b"CHARSET"):
            words = line.split(b":", 1)[-1].split()
            if words:
                return CODECS.get(words[0].decode("ascii", "replace").upper(), "cp437")
    return "cp437"


def split_text(text, control_lines, trailer):
    """The body of a stored text; its 0x01 lines and its SEEN-BY, PATH and
    Via lines go to control_lines and trailer."""
    if b"\x01" not in text and b"SEEN-BY:" not in text:
        return text
    body = []
    for line in text.split(b"\r"):
        if line.startswith(b"\x01"):
            line = line[1:]
            (trailer if line.startswith(b"PATH:") or line.startswith(b"Via") else
             control_lines).append(line)
        elif line.startswith(b"SEEN-BY:"):
            trailer.append(line)
        else:
            body.append(line)
    return b"\r".join(body)


def messages(base):
    with open(base + ".jhr", "rb") as f:
        jhr = f.read()
    with open(base + ".jdx", "rb") as f:
        jdx = f.read()
    with open(base + ".jdt", "rb") as f:
        jdt = f.read()
    first_number = struct.unpack_from("<I", jhr, 12)[0]  # the base header's BaseMsgNum
    for index, (_, at) in enumerate(INDEX.iter_unpack(jdx)):
        if at == 0xFFFFFFFF or at + HEADER.size > len(jhr):
            continue
        fields = HEADER.unpack_from(jhr, at)
        if fields[0] != b"JAM\0" or fields[15] & DELETED:
            continue
        m = Message()
        m.number = m.key = first_number + index
        sender = to = subject = orig = dest = b""
        control_lines, trailer = [], []
        p, end = at + HEADER.size, at + HEADER.size + fields[3]
        while p + SUBFIELD.size <= end:
            kind, _, length = SUBFIELD.unpack_from(jhr, p)
            data = jhr[p + SUBFIELD.size:p + SUBFIELD.size + length]
            p += SUBFIELD.size + length
            if kind == SENDER:
                sender = data
            elif kind == RECEIVER:
                to = data
            elif kind == SUBJECT:
                subject = data
            elif kind == OADDRESS:
                orig = data
            elif kind == DADDRESS:
                dest = data
            elif kind == KLUDGE:
                control_lines.append(data)
            elif kind in (SEENBY, PATH):
                trailer.append(KEYWORDS[kind].encode() + data)
            elif kind in KEYWORDS:
                control_lines.append(KEYWORDS[kind].encode() + data)
        raw = split_text(jdt[fields[16]:fields[16] + fields[17]], control_lines, trailer)
        codec = codec_of(control_lines)
        m.sender = sender.decode(codec, "replace")
        m.to = to.decode(codec, "replace")
        m.subject = subject.decode(codec, "replace")
        m.orig, m.dest = orig.decode("ascii", "replace"), dest.decode("ascii", "replace")
        m.written = EPOCH + datetime.timedelta(seconds=fields[10])
        m.attributes = fields[15]
        m.control_lines = [line.decode(codec, "replace") for line in control_lines]
        m.trailer = [line.decode(codec, "replace") for line in trailer]
        m.raw = raw
        m.text = raw.decode(codec, "replace")
        yield m


def touch(text):
    if not text:
        return 1
    return len(text) * 31 + ord(text[0]) * 7 + ord(text[-1])


def main():
    count = 0
    total = 0
    for message in messages(sys.argv[1]):
        total += touch(message.sender) + touch(message.subject) + touch(message.text)
        count += 1
    print("%d messages, checksum %016x" % (count, total & 0xFFFFFFFFFFFFFFFF))


if __name__ == "__main__":
    main()
