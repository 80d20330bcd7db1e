# SPDX-License-Identifier: MIT
"""Compares the JSON export of a base with the JSON export of its copy made
by `mbtool copy`, field by field, and checks that every field that differs
is named in copy's report of what the destination could not keep.

usage: compare_copy.py SOURCE.json DEST.json REPORT.txt
Exits 1 and prints each difference that the report does not mention."""
import json
import sys

ADDRESS_LINES = ("INTL", "FMPT", "TOPT")


def load(path):
    with open(path, encoding="ascii") as f:
        return [json.loads(line) for line in f if line.strip()]


def keyword(line):
    for i, c in enumerate(line):
        if c in ": ":
            return line[:i]
    return line


def text_parts(text):
    """Control lines (without the address ones) and body lines, split as
    mbtool splits them: CR ends a line, an LF right after a CR and NUL
    bytes belong to no line; trailing empty body lines do not count."""
    lines, current, after_cr, open_line = [], "", False, False
    for c in text:
        if c == "\r":
            lines.append(current)
            current, open_line, after_cr = "", False, True
            continue
        if c == "\n" and after_cr:
            after_cr = False
            continue
        after_cr = False
        if c == "\0":
            continue
        current += c
        open_line = True
    if open_line:
        lines.append(current)
    control = [l for l in lines if l.startswith("\x01") and keyword(l[1:]) not in ADDRESS_LINES]
    body = [l for l in lines if not l.startswith("\x01") and not l.startswith("SEEN-BY:")]
    while body and body[-1] == "":
        body.pop()
    return control, body


def normalised(line):
    """KEYWORD and value, as a reader takes them ("MSGID:x" and "MSGID: x "
    are "MSGID: x")."""
    key = keyword(line)
    value = line[len(key):]
    if value.startswith(":"):
        value = value[1:]
    return key + " " + value.strip(" ")


def group(line):
    """Kludges come first in FTS mail, then SEEN-BY, PATH and Via."""
    return {"SEEN-BY": 1, "PATH": 2, "Via": 3}.get(keyword(line), 0)


def all_controls(message):
    """Every control line the export names (those a format keeps apart from
    the text, as JAM does, and the text's own), with the SEEN-BY lines of
    the text, which JAM keeps among its control lines."""
    lines = [l for l in message["control_lines"] if keyword(l) not in ADDRESS_LINES]
    lines += [l for l in text_parts_all(message["text"]) if l.startswith("SEEN-BY:")]
    return sorted((normalised(l) for l in lines), key=group)


def address(text):
    zone, rest = text.split(":")
    net, rest = rest.split("/")
    node, _, point = rest.partition(".")
    return {"zone": int(zone), "net": int(net), "node": int(node), "point": int(point or 0)}


def hhmm(time):
    time = time.strip()
    if len(time) >= 2 and time[1] == ":":
        time = "0" + time
    return time[:5]


source, dest = load(sys.argv[1]), load(sys.argv[2])
with open(sys.argv[3], encoding="latin-1") as f:
    report = f.read()
reported = [line.strip() for line in report.splitlines() if line.startswith("  ")]

problems = []
if len(source) != len(dest):
    problems.append(f"{len(source)} messages in the source, {len(dest)} in the copy")
copy_number = {s["stored_number"]: d["stored_number"] for s, d in zip(source, dest)}


def must_be_reported(prefix, message, detail):
    if not any(line.startswith(prefix) for line in reported):
        problems.append(f"message {message}: {detail}, and the report says nothing about {prefix!r}")


def complete(message):
    """The addresses as copy sees them: a point from FMPT or TOPT, a zone
    from INTL, where the header's address has none."""
    orig, dest = address(message["orig"]), address(message["dest"])
    for line in text_parts_all(message["text"]):
        words = line[1:].replace(":", " ", 1).split() if line.startswith("\x01") else []
        if len(words) >= 2 and words[0] == "FMPT" and orig["point"] == 0 and words[1].isdigit():
            orig["point"] = int(words[1])
        if len(words) >= 2 and words[0] == "TOPT" and dest["point"] == 0 and words[1].isdigit():
            dest["point"] = int(words[1])
        if len(words) >= 3 and words[0] == "INTL":
            if dest["zone"] == 0 and words[1].split(":")[0].isdigit():
                dest["zone"] = int(words[1].split(":")[0])
            if orig["zone"] == 0 and words[2].split(":")[0].isdigit():
                orig["zone"] = int(words[2].split(":")[0])
    return orig, dest


def text_parts_all(text):
    return [l for l in text.replace("\r\n", "\r").replace("\0", "").split("\r")]


for s, d in zip(source, dest):
    n = s["number"]
    s_addresses, d_addresses = complete(s), complete(d)
    for field in ("from", "to", "subject", "date"):
        if s[field] != d[field]:
            must_be_reported(field + ":", n, f"{field} {s[field]!r} became {d[field]!r}")
    if hhmm(s["time"]) != hhmm(d["time"]):
        must_be_reported("time:", n, f"time {s['time']!r} became {d['time']!r}")
    for index, (which, label) in enumerate((("orig", "origin"), ("dest", "destination"))):
        a, b = s_addresses[index], d_addresses[index]
        for part in a:
            if a[part] != b[part]:
                must_be_reported(f"{label} {part}", n, f"{which} {s[which]} became {d[which]}")
    if s["cost"] != d["cost"]:
        must_be_reported("cost:", n, "cost changed")
    for name in set(s["attributes"]) | set(d["attributes"]):
        if name != "deleted" and (name in s["attributes"]) != (name in d["attributes"]):
            must_be_reported(f"attribute {name}:", n, f"attribute {name} differs")
    for link in ("reply_to", "next_reply"):
        wanted = copy_number.get(s[link], 0) if s[link] else 0
        if d[link] != wanted:
            must_be_reported("reply links:", n, f"{link} {s[link]} became {d[link]}, not {wanted}")
    s_control, s_body = text_parts(s["text"])
    d_control, d_body = text_parts(d["text"])
    s_control, d_control = all_controls(s), all_controls(d)
    if s_control != d_control:
        must_be_reported("control line", n, f"control lines {s_control} became {d_control}")
    if s_body != d_body:
        must_be_reported("text:", n, "the text differs")

if problems:
    print("\n".join(problems))
    sys.exit(1)
