# SPDX-License-Identifier: MIT
"""Reading bases of every format that another program (mbtool) wrote:
every field, texts in CP866, UTF-8 and CP437 decoded as the library's own
iconv decoding gives them, dates with and without TZUTC."""

import datetime
import json

import pytest

import morvalen
from conftest import mbtool

# Every byte a CP437 text line may hold (no control bytes).
CP437_BYTES = bytes(range(0x20, 0x100))


def post(area, text, *args):
    out = mbtool("post", area, *args, stdin=text)
    return int(out.decode().strip())


@pytest.fixture
def written_by_mbtool(empty_area):
    """A base holding three messages mbtool stored: in CP866, in UTF-8 and
    in bytes of no declared charset."""
    post(empty_area, "Привет, мир!\nВторая строка\n".encode(), "--from", "Иван Петров",
         "--to", "Всем", "--subject", "Привет", "--charset", "CP866", "--orig", "2:5020/1.3",
         "--dest", "2:5020/2", "--attr", "private,local", "--date", "03-14-26", "--time", "09:26",
         "--kludge", "MSGID: 2:5020/1.3 1a2b3c4d", "--kludge", "TZUTC: 0300")
    post(empty_area, "Grüße ☺\n".encode(), "--from", "Jörg", "--to", "Anna", "--subject",
         "Grüße", "--charset", "UTF-8", "--date", "12-31-25", "--time", "23:59", "--kludge",
         "TZUTC: -0500")
    post(empty_area, CP437_BYTES + b"\n", "--from", "Sysop", "--to", "All", "--subject",
         "Bytes", "--attr", "none", "--date", "01-02-26", "--time", "00:00")
    return empty_area


def test_fields_of_every_message(written_by_mbtool):
    with morvalen.open(written_by_mbtool) as area:
        first, second, third = list(area)
        assert len(area) == 3

    assert (first.sender, first.to, first.subject) == ("Иван Петров", "Всем", "Привет")
    assert first.text == "Привет, мир!\rВторая строка\r"
    assert first.raw == "Привет, мир!\rВторая строка\r".encode("cp866")
    assert first.charset == "CP866"
    assert first.orig == "2:5020/1.3" or area.format == "Hudson"  # Hudson keeps no points
    assert first.control("MSGID") == "2:5020/1.3 1a2b3c4d"
    assert "CHRS: CP866 2" in first.control_lines
    assert {"private", "local"} <= first.attributes
    assert isinstance(first.attributes, frozenset)
    moscow = datetime.timezone(datetime.timedelta(hours=3))
    assert first.written == datetime.datetime(2026, 3, 14, 9, 26, tzinfo=moscow)

    assert (second.sender, second.subject, second.text) == ("Jörg", "Grüße", "Grüße ☺\r")
    assert second.charset == "UTF-8"
    eastern = datetime.timezone(datetime.timedelta(hours=-5))
    assert second.written == datetime.datetime(2025, 12, 31, 23, 59, tzinfo=eastern)

    # No CHRS: CP437, byte for byte; no TZUTC: a naive datetime.
    assert third.charset == "CP437"
    assert third.raw == CP437_BYTES + b"\r"
    assert third.text == (CP437_BYTES + b"\r").decode("cp437")
    assert third.written == datetime.datetime(2026, 1, 2, 0, 0)
    assert third.written.tzinfo is None
    assert "private" not in third.attributes
    assert [m.key for m in (first, second, third)] == sorted(m.key for m in (first, second, third))


def test_texts_decode_as_the_library_decodes_them(written_by_mbtool):
    """The module's decoding (Python's codecs where they exist) gives what
    the library's iconv decoding gives mbtool, for every byte of CP437."""
    exported = mbtool("export", written_by_mbtool, "--format", "json", "--utf8").decode()
    expected = [json.loads(line) for line in exported.splitlines() if line.strip()]
    with morvalen.open(written_by_mbtool) as area:
        messages = list(area)
    assert len(messages) == len(expected) == 3
    for message, record in zip(messages, expected):
        assert message.key == record["stored_number"]
        assert message.number == record["number"]
        assert message.charset == record["charset"]
        # The export gives the whole stored text, with the control lines the
        # format keeps in it.
        body = "".join(line for line in record["text"].splitlines(keepends=True)
                       if not line.startswith("\x01"))
        assert message.text == body
        assert message.sender == record["from"]
        assert message.to == record["to"]
        assert message.subject == record["subject"]
        assert message.control_lines == record["control_lines"]


def test_undecodable_bytes_become_replacement_characters(empty_area):
    # 0x98 is no character of CP1251; 0xFF alone is no UTF-8.
    post(empty_area, b"a\x98b\n", "--from", "x", "--to", "y", "--subject", "s", "--kludge",
         "CHRS: CP1251 2")
    post(empty_area, b"a\xffb\n", "--from", "x", "--to", "y", "--subject", "s", "--kludge",
         "CHRS: UTF-8 4")
    with morvalen.open(empty_area) as area:
        texts = [m.text for m in area]
    assert texts == ["a\ufffdb\r", "a\ufffdb\r"]


def test_walks_start_at_a_key_either_way(empty_area):
    with morvalen.open(empty_area, "w") as area:
        keys = [area.append(sender="s", to="t", subject="m%d" % i, text="x") for i in range(5)]
        assert [m.key for m in area.walk(start=keys[2])] == keys[2:]
        assert [m.key for m in area.walk(start=keys[2], newest_first=True)] == keys[2::-1]
        assert [m.key for m in area.walk(newest_first=True)] == keys[::-1]
        assert [m.subject for m in area.walk(start=keys[4] + 1)] == []
        assert area.highest() == keys[-1]
        assert area[keys[3]].subject == "m3"
        assert area.get(keys[-1] + 100) is None
        assert keys[0] in area and (keys[-1] + 100) not in area
        with pytest.raises(KeyError):
            area[keys[-1] + 100]


def test_removing_while_walking_skips_nothing(empty_area):
    """Removing each message met (as a purge written in Python does) meets
    every message once, in every format (Squish renumbers as it removes)."""
    with morvalen.open(empty_area, "w") as area:
        keys = [area.append(sender="s", to="t", subject="m%d" % i, text="x") for i in range(6)]
        met = []
        for message in area:
            met.append(message.subject)
            if message.subject in ("m1", "m2", "m4"):
                area.remove(message.key)
        assert met == ["m%d" % i for i in range(6)]
        assert [m.subject for m in area] == ["m0", "m3", "m5"]
        # Keys never move: the ones appended still name the same messages.
        assert area[keys[3]].subject == "m3" and area[keys[5]].subject == "m5"
        assert [m.number for m in area] == ([1, 2, 3] if area.format == "Squish" else
                                            [keys[0], keys[3], keys[5]])


def test_changes_while_walking_are_seen_by_the_rest_of_the_walk(empty_area):
    """A walk reads some messages ahead of the one it hands out; a change
    made through the area meanwhile is seen all the same: a message marked
    further on is met marked, one removed further on is not met, and one
    appended is met at the end."""
    with morvalen.open(empty_area, "w") as area:
        keys = [area.append(sender="s", subject="m%d" % i, text="x") for i in range(50)]
        met = []
        for message in area:
            met.append((message.subject, "sent" in message.attributes))
            if message.subject == "m2":
                area.update(keys[20], set={"sent"})
                area.remove(keys[30])
                area.append(sender="s", subject="new", text="x")
        expected = [("m%d" % i, i == 20) for i in range(50) if i != 30] + [("new", False)]
        assert met == expected


def test_a_walk_of_a_closed_area_is_refused(empty_area):
    with morvalen.open(empty_area, "w") as area:
        area.append(sender="s", text="one\n")
        area.append(sender="s", text="two\n")
    with morvalen.open(empty_area) as area:
        walk = iter(area)
        assert next(walk).raw == b"one\r"
    assert area.closed
    with pytest.raises(ValueError, match="closed area"):
        next(walk)
    with pytest.raises(ValueError, match="closed area"):
        len(area)
    area.close()  # twice is fine


def test_reading_other_messages_while_walking_meets_every_message_once(empty_area):
    """Looking up the message a message answers, counting, searching, or a
    second walk beside the first: the walk still meets every message once."""
    with morvalen.open(empty_area, "w") as area:
        keys = [area.append(sender="s", subject="m%d" % i, text="x",
                            control_lines=["MSGID: 2:250/1 %08x" % i]) for i in range(8)]
    expected = ["m%d" % i for i in range(8)]
    with morvalen.open(empty_area) as area:
        for look in (lambda: area[keys[0]], lambda: len(area), lambda: area.highest(),
                     lambda: area.find_msgid("2:250/1 00000005"), lambda: keys[7] in area,
                     lambda: next(area.walk(newest_first=True))):
            assert [message.subject for message in area if look() or True] == expected
        pairs = [(a.subject, b.subject) for a, b in zip(area, area.walk())]
        assert pairs == list(zip(expected, expected))
        backward = [message.subject for message in area.walk(newest_first=True) if len(area)]
        assert backward == expected[::-1]
