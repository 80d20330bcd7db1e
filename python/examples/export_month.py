#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""export_month.py TAG YYYY-MM [CONFIG] > month.json: the messages of one
month of an echo (by the writers' own clocks) as a JSON list; the echo is
found by its tag in the tosser's configuration (by default the fidoconfig
or crashmail.prefs at their usual places)."""
import datetime
import json
import sys

import morvalen

tag, month = sys.argv[1], sys.argv[2]
config = sys.argv[3] if len(sys.argv) > 3 else ""  # "": the default location
first = datetime.datetime.strptime(month, "%Y-%m")
after = (first + datetime.timedelta(days=32)).replace(day=1)

messages = []
with morvalen.open(tag, config=config) as area:
    for message in area:
        written = message.written  # aware where the writer gave a TZUTC line
        if written is None or not first <= written.replace(tzinfo=None) < after:
            continue
        messages.append({
            "key": message.key,
            "msgid": message.control("MSGID"),
            "reply": message.control("REPLY"),
            "from": message.sender,
            "orig": message.orig,
            "to": message.to,
            "subject": message.subject,
            "written": written.isoformat(),
            "attributes": sorted(message.attributes),
            "text": message.text.replace("\r", "\n"),
        })
json.dump(messages, sys.stdout, ensure_ascii=False, indent=1)
print()
