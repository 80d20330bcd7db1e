#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""python_read.py AREAID: walks every message of an area through the module
morvalen and touches each message's sender, subject and text (decoded by
its charset), as bench_facade_read does from C++; prints the count and a
checksum of what it touched."""

import sys

import morvalen


def touch(text):
    if not text:
        return 1
    return len(text) * 31 + ord(text[0]) * 7 + ord(text[-1])


def main():
    messages = 0
    total = 0
    with morvalen.open(sys.argv[1]) as area:
        for message in area:
            total += touch(message.sender) + touch(message.subject) + touch(message.text)
            messages += 1
    print("%d messages, checksum %016x" % (messages, total & 0xFFFFFFFFFFFFFFFF))


if __name__ == "__main__":
    main()
