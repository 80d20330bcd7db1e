#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""find_msgid.py MSGID [CONFIG]: the areas of a husky fidoconfig (by default
$FIDOCONFIG or /etc/fido/config) that hold the message of this MSGID
("2:5020/1 1a2b3c4d"); exit code 1 when none does."""
import sys

import morvalen

msgid = sys.argv[1]
catalogue = morvalen.Catalogue(sys.argv[2] if len(sys.argv) > 2 else None, "fidoconfig")
found = 0
for info in catalogue:
    if info.area_id is None:  # a passthrough area, or one without a base here
        continue
    try:
        with morvalen.open(info.area_id) as area:
            message = area.find_msgid(msgid)
    except morvalen.Error as error:  # a base not made yet, or damaged
        print(f"{info.tag}: {error}", file=sys.stderr)
        continue
    if message is not None:
        found += 1
        print(f"{info.tag} #{message.number}: {message.sender} to {message.to}: {message.subject}")
sys.exit(0 if found else 1)
