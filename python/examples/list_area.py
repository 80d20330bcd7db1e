#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""list_area.py AREA: number, date, sender, addressee and subject of every
message of an area (an area identifier, "J/var/spool/fido/jam/netmail")."""
import sys

import morvalen

with morvalen.open(sys.argv[1]) as area:
    print(f"{area.format}, {len(area)} messages")
    for message in area:
        written = f"{message.written:%Y-%m-%d %H:%M}" if message.written else "not dated"
        print(f"{message.number:5} {written}  {message.sender:20.20} "
              f"{message.to:20.20} {message.subject}")
