# SPDX-License-Identifier: MIT
"""Test support: FTS-0001 type 2+ packets, written and read byte by byte
here (not through the library), and a private FidoNet system for Debian's
crashmail tosser in a directory, so that the tests can have an independent
program toss mail into bases and export what the module stored.

The system is 2:250/1; its one link is 2:250/2, through which all netmail
for other nodes is routed."""

import os
import shutil
import struct
import subprocess

OWN = (2, 250, 1, 0)
LINK = (2, 250, 2, 0)
ECHO_TAG = "TEST.ECHO"
CRASHMAIL_MISSING = "crashmail is not installed (apt-get install crashmail); peer tests skipped"

# Packet header: 58 bytes of little-endian 16-bit fields (FSC-0039 type 2+).
#  0 orig node  2 dest node  4 year  6 month (0-11)  8 day  10 hour  12 minute
# 14 second  16 baud  18 packet type 2  20 orig net  22 dest net
# 24 product code low  25 revision major  26 password (8)  34 orig zone
# 36 dest zone  38 aux net  40 capability word byte-swapped  42 product code
# high  43 revision minor  44 capability word (1: 2+)  46 orig zone
# 48 dest zone  50 orig point  52 dest point  54 product data
HEADER = struct.Struct("<12H2B8s4H2B5HI")
# Packed message: 2, orig node, dest node, orig net, dest net, attribute,
# cost; then NUL-terminated date, to, from, subject and text.
PACKED = struct.Struct("<7H")


def packet(messages, orig=LINK, dest=OWN, password=b""):
    """A packet of `messages`: dicts of orig, dest (zone, net, node, point),
    attribute, date ("22 Dec 26  15:00:00"), to, sender, subject, text as
    bytes (lines end in CR)."""
    out = bytearray(HEADER.pack(orig[2], dest[2], 2026, 11, 22, 15, 0, 0, 0, 2, orig[1], dest[1],
                                0xFE, 0, password.ljust(8, b"\0")[:8], orig[0], dest[0], 0, 0x0100,
                                0, 0, 1, orig[0], dest[0], orig[3], dest[3], 0))
    for m in messages:
        out += PACKED.pack(2, m["orig"][2], m["dest"][2], m["orig"][1], m["dest"][1],
                           m.get("attribute", 0), 0)
        for field in (m.get("date", b"22 Dec 26  15:00:00"), m["to"], m["sender"], m["subject"],
                      m["text"]):
            out += field + b"\0"
    out += b"\0\0"
    return bytes(out)


def read_packet(data):
    """The messages of a packet, as dicts like packet() takes (addresses by
    net and node only); None when it is no type 2 packet."""
    if len(data) < HEADER.size or struct.unpack_from("<H", data, 18)[0] != 2:
        return None
    at = HEADER.size
    messages = []
    while at + 2 <= len(data) and struct.unpack_from("<H", data, at)[0] == 2:
        _, onode, dnode, onet, dnet, attribute, _ = PACKED.unpack_from(data, at)
        at += PACKED.size
        fields = []
        for _ in range(5):
            end = data.index(b"\0", at)
            fields.append(data[at:end])
            at = end + 1
        messages.append({"orig": (onet, onode), "dest": (dnet, dnode), "attribute": attribute,
                         "date": fields[0], "to": fields[1], "sender": fields[2],
                         "subject": fields[3], "text": fields[4]})
    return messages


def netmail(sender, to, subject, body, orig=LINK, dest=OWN, kludges=(), attribute=0x0001):
    """A packed netmail with its INTL line, then `kludges`, then `body`."""
    lines = [b"\x01INTL %d:%d/%d %d:%d/%d" % (dest[:3] + orig[:3])]
    lines += [b"\x01" + k for k in kludges]
    return {"orig": orig, "dest": dest, "attribute": attribute, "to": to, "sender": sender,
            "subject": subject, "text": b"\r".join(lines) + b"\r" + body}


def echomail(sender, subject, body, kludges=()):
    """A packed echomail of the test echo, as a link sends it."""
    lines = [b"AREA:" + ECHO_TAG.encode()] + [b"\x01" + k for k in kludges]
    text = b"\r".join(lines) + b"\r" + body + b" * Origin: The link (2:250/2)\r"
    text += b"SEEN-BY: 250/1 2\r\x01PATH: 250/2\r"
    return {"orig": LINK, "dest": OWN, "to": b"All", "sender": sender, "subject": subject,
            "text": text}


class CrashmailTree:
    """A crashmail system in `root`: netmail and echo areas of crashmail's
    base kinds `netmail_type` and `echo_type` ("JAM" or "MSG")."""

    def __init__(self, root, netmail_type, echo_type):
        self.root = str(root)
        self.netmail_type = netmail_type
        self.echo_type = echo_type
        self.packets = 0
        for sub in ("inbound", "outbound", "work", "packets", "bases/netmail", "bases/echo",
                    "bases/bad"):
            os.makedirs(self.path(sub), exist_ok=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def netmail_base(self):
        return self.path("bases", "netmail") if self.netmail_type == "MSG" else \
            self.path("bases", "netmail", "netmail")

    def echo_base(self):
        return self.path("bases", "echo") if self.echo_type == "MSG" else \
            self.path("bases", "echo", "echo")

    @staticmethod
    def area_id(kind, base):
        return ("F" if kind == "MSG" else "J") + base

    def netmail_area(self):
        return self.area_id(self.netmail_type, self.netmail_base())

    def echo_area(self):
        return self.area_id(self.echo_type, self.echo_base())

    def write_config(self):
        q = lambda text: '"%s"' % text
        lines = [
            'SYSOP "Test Sysop"',
            "LOGFILE " + q(self.path("crashmail.log")),
            "LOGLEVEL 3",
            "DUPEFILE %s 200" % q(self.path("dupes")),
            "DUPEMODE IGNORE",
            "DEFAULTZONE 2",
            "FORCEINTL",
            "INBOUND " + q(self.path("inbound")),
            "OUTBOUND " + q(self.path("outbound")),
            "TEMPDIR " + q(self.path("work")),
            "CREATEPKTDIR " + q(self.path("work")),
            "PACKETDIR " + q(self.path("packets")),
            "STATSFILE " + q(self.path("stats")),
            "AKA 2:250/1",
            'NODE 2:250/2 "" ""',
            'ROUTE "*:*/*.*" "2:250/2" 2:250/1',
            'NETMAIL "NETMAIL" 2:250/1 %s %s' % (self.netmail_type, q(self.netmail_base())),
            'AREA "BAD" 2:250/1 JAM ' + q(self.path("bases", "bad", "bad")),
            "AREA %s 2:250/1 %s %s" % (q(ECHO_TAG), self.echo_type, q(self.echo_base())),
            "EXPORT 2:250/2",
        ]
        with open(self.path("crashmail.prefs"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def put_inbound(self, data):
        # crashmail tosses only packets named with eight hexadecimal digits.
        self.packets += 1
        with open(self.path("inbound", "%08x.pkt" % (0x100 + self.packets)), "wb") as f:
            f.write(data)

    def run(self, *argv):
        result = subprocess.run(argv, cwd=self.root, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=60)
        assert result.returncode == 0, result.stdout.decode(errors="replace")
        return result.stdout.decode(errors="replace")

    def crashmail(self, action):
        self.write_config()
        return self.run(shutil.which("crashmail"), "SETTINGS", self.path("crashmail.prefs"), action)

    def crashwrite(self, *arguments):
        return self.run(shutil.which("crashwrite"), "DIR", self.path("inbound"), *arguments)

    def outbound_messages(self):
        """Every message of the packets crashmail left in the outbound."""
        found = []
        for name in sorted(os.listdir(self.path("outbound"))):
            if os.path.splitext(name)[1] in (".out", ".cut", ".hut", ".dut"):
                with open(self.path("outbound", name), "rb") as f:
                    found += read_packet(f.read()) or []
        return found
