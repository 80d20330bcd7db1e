# SPDX-License-Identifier: MIT
"""Writing through the module into every format, read back by mbtool (the
bytes as stored) and by the module: charsets and their CHRS lines, dates
with their TZUTC line, attribute changes, last-read pointers, batches."""

import datetime
import errno
import json

import pytest

import morvalen
from conftest import mbtool


def listed(area):
    """mbtool's list --json of the area: texts as bytes (one character a byte)."""
    out = mbtool("list", area, "--json").decode()
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def stored_bytes(text):
    return text.encode("latin-1")


def test_str_texts_are_stored_in_the_charset_with_its_chrs_line(empty_area):
    with morvalen.open(empty_area, "w") as area:
        area.append(sender="Иван", to="Всем", subject="Привет", text="Привет, мир!\nКонец\n",
                    charset="CP866", control_lines=["MSGID: 2:5020/1 1a2b3c4d"])
    [record] = listed(empty_area)
    assert stored_bytes(record["from"]) == "Иван".encode("cp866")
    assert stored_bytes(record["subject"]) == "Привет".encode("cp866")
    assert "CHRS: CP866 2" in record["control_lines"]
    assert "MSGID: 2:5020/1 1a2b3c4d" in record["control_lines"]
    raw = mbtool("read", empty_area, str(record["number"]), "--raw")
    # Python's line ends are FidoNet's CR.
    assert "Привет, мир!\rКонец\r".encode("cp866") in raw


def test_the_charset_is_cp437_unless_one_is_named(empty_area):
    with morvalen.open(empty_area, "w") as area:
        plain = area.append(sender="Sysop", subject="ASCII only", text="Hello\n")
        accented = area.append(sender="Sysop", subject="café", text="naïve\n")
        as_bytes = area.append(sender=b"Sysop", subject=b"bytes", text=b"\x8a\xe0\r")
        named = area.append(sender="Jörg", subject="UTF-8", text="☺\n",
                            control_lines=["CHRS: UTF-8 4"])
        chrs = {key: [line for line in area[key].control_lines if line.startswith("CHRS")]
                for key in (plain, accented, as_bytes, named)}
        assert chrs == {plain: [], accented: ["CHRS: CP437 2"], as_bytes: [],
                        named: ["CHRS: UTF-8 4"]}
        assert area[accented].raw == "naïve\r".encode("cp437")
        assert area[as_bytes].raw == b"\x8a\xe0\r"
        assert area[named].text == "☺\r" and area[named].sender == "Jörg"


def test_a_character_the_charset_lacks_stores_nothing(empty_area):
    with morvalen.open(empty_area, "w") as area:
        with pytest.raises(UnicodeEncodeError):
            area.append(sender="x", text="☺", charset="CP866")
        with pytest.raises(ValueError, match="differs"):
            area.append(sender="x", text="x", charset="UTF-8", control_lines=["CHRS: CP866 2"])
        with pytest.raises(ValueError, match="unknown charset"):
            area.append(sender="x", text="x", charset="NO-SUCH-CHARSET")
        with pytest.raises(ValueError, match="no FidoNet address"):
            area.append(sender="x", orig="2:250")
        with pytest.raises(ValueError, match="no attribute"):
            area.append(sender="x", attributes={"secret"})
        with pytest.raises(TypeError):
            area.append(sender="x", text=12)
        assert len(area) == 0
    assert listed(empty_area) == []


def test_an_aware_date_is_stored_with_its_tzutc_line(empty_area):
    cet = datetime.timezone(datetime.timedelta(hours=1))
    newfoundland = datetime.timezone(-datetime.timedelta(hours=3, minutes=30))
    with morvalen.open(empty_area, "w") as area:
        east = area.append(sender="x", written=datetime.datetime(2026, 7, 1, 12, 30, tzinfo=cet))
        west = area.append(sender="x", written=datetime.datetime(2026, 7, 1, 8, 0, tzinfo=newfoundland))
        naive = area.append(sender="x", written=datetime.datetime(2026, 7, 1, 8, 0))
        assert area[east].control("TZUTC") == "0100"
        assert area[west].control("TZUTC") == "-0330"
        assert area[naive].control("TZUTC") is None
        assert area[east].written == datetime.datetime(2026, 7, 1, 12, 30, tzinfo=cet)
        assert area[west].written.utcoffset() == newfoundland.utcoffset(None)
        assert area[naive].written == datetime.datetime(2026, 7, 1, 8, 0)
        with pytest.raises(ValueError, match="offset"):
            area.append(sender="x", written=datetime.datetime(
                2026, 1, 1, tzinfo=datetime.timezone(datetime.timedelta(seconds=30))))


def test_append_keeps_every_field(empty_area):
    with morvalen.open(empty_area, "w") as area:
        first = area.append(sender="Sysop", to="All", subject="First", text="one\n")
        key = area.append(sender="Pat Doe", to="Sam Roe", subject="Re: First", orig="2:250/1",
                          dest="2:250/2", attributes={"private", "crash", "kill_sent"},
                          text="two\n", reply_to=first,
                          trailer=["SEEN-BY: 250/1 2", "PATH: 250/1"])
        message = area[key]
    assert (message.sender, message.to, message.subject) == ("Pat Doe", "Sam Roe", "Re: First")
    assert (message.orig, message.dest) == ("2:250/1", "2:250/2")
    assert {"private", "crash", "kill-sent"} <= message.attributes
    assert message.reply_to == first
    assert message.trailer == ["SEEN-BY: 250/1 2", "PATH: 250/1"]
    assert message.text == "two\r"


def test_update_changes_what_it_names_and_refuses_texts(empty_area):
    with morvalen.open(empty_area, "w") as area:
        key = area.append(sender="Sysop", to="Pat", subject="Hello", text="x\n",
                          attributes={"private"})
        area.update(key, set={"received"}, clear={"private"})
        assert "received" in area[key].attributes and "private" not in area[key].attributes
        try:
            area.update(key, subject="Grüße")
        except morvalen.Error as refused:
            # A format that keeps the subject where it cannot grow says so.
            assert refused.errno == __import__("errno").EINVAL
            assert "subject" in refused.filename
            assert area[key].subject == "Hello"
        else:
            assert area[key].subject == "Grüße"
            assert area[key].raw == b"x\r"
        with pytest.raises(UnicodeEncodeError):  # a CP437 message
            area.update(key, subject="Привет")
        before = area[key].raw
        for field in ({"text": "new\n"}, {"control_lines": ["MSGID: 2:250/1 1"]}):
            with pytest.raises(morvalen.Error) as refused:
                area.update(key, set={"sent"}, **field)
            assert refused.value.filename == next(iter(field))
            assert "sent" not in area[key].attributes  # nothing written
        assert area[key].raw == before
        with pytest.raises(morvalen.Error) as gone:
            area.update(key + 1000, set={"sent"})
        assert gone.value.errno == __import__("errno").ENOENT


def test_last_read_pointers(empty_area, letter):
    with morvalen.open(empty_area, "w") as area:
        keys = [area.append(sender="s", text="x") for _ in range(3)]
        assert area.last_read(7) == 0
        if letter == "E":
            # Ezycom keeps last-read words in the system's LastComb.Bbs,
            # which belongs to the BBS: a base without one is told so,
            # and nothing is made up in its place.
            with pytest.raises(morvalen.Error) as missing:
                area.set_last_read(7, keys[1])
            assert missing.value.errno == errno.ENOENT
            assert area.last_read(7) == 0
            return
        area.set_last_read(7, keys[1])
        assert area.last_read(7) == keys[1]
    with morvalen.open(empty_area) as area:
        assert area.last_read(7) == keys[1]


def test_a_writer_stores_its_batch_or_nothing(empty_area):
    with morvalen.open(empty_area, "w") as area:
        with area.writer() as batch:
            for i in range(3):
                batch.append(sender="s", subject="batch %d" % i, text="x")
        assert batch.keys == [m.key for m in area]
        assert [m.subject for m in area] == ["batch 0", "batch 1", "batch 2"]

        with pytest.raises(RuntimeError):
            with area.writer() as lost:
                lost.append(sender="s", subject="lost", text="x")
                raise RuntimeError("the caller changed its mind")
        assert len(area) == 3
        with pytest.raises(ValueError, match="discarded"):
            lost.append(sender="s", text="x")

        open_writer = area.writer()
        open_writer.append(sender="s", subject="never", text="x")
    # Closing the area ended the writer, storing nothing.
    with pytest.raises(ValueError):
        open_writer.commit()
    with morvalen.open(empty_area) as area:
        assert [m.subject for m in area] == ["batch 0", "batch 1", "batch 2"]


def test_mail_type(empty_area):
    with morvalen.open(empty_area, "w") as area:
        assert area.mail_type == "local"
        area.mail_type = "echo"
        assert area.mail_type == "echo"
        with pytest.raises(ValueError):
            area.mail_type = "usenet"
