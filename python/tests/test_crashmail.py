# SPDX-License-Identifier: MIT
"""Bases written by Debian's crashmail tosser (JAM and *.MSG, the kinds it
writes), read through the module: names, subjects and texts in CP866,
UTF-8 and CP437, control lines, dates, MSGID searches, echomail trailers;
and netmail the module stored, exported by crashmail's scan."""

import datetime
import shutil
import tempfile

import pytest

import morvalen
from fidonet import CRASHMAIL_MISSING, CrashmailTree, LINK, echomail, netmail, packet

pytestmark = pytest.mark.skipif(shutil.which("crashmail") is None, reason=CRASHMAIL_MISSING)

KINDS = ["JAM", "MSG"]

CP437_TEXT = bytes(range(0x20, 0x100)) + b"\r"


@pytest.fixture(params=KINDS)
def tree(request):
    # crashmail cuts long paths short (pytest's own directories are long).
    root = tempfile.mkdtemp(prefix="cm-")
    yield CrashmailTree(root, request.param, request.param)
    shutil.rmtree(root)


def tossed(tree):
    tree.put_inbound(packet([
        netmail("Иван Петров".encode("cp866"), "Test Sysop".encode(), "Привет".encode("cp866"),
                "Привет, мир!\rВторая строка\r".encode("cp866"),
                kludges=[b"MSGID: 2:250/2 11111111", b"CHRS: CP866 2", b"TZUTC: 0300"]),
        netmail("Jörg".encode(), b"Test Sysop", "Grüße".encode(), "Grüße ☺\r".encode(),
                kludges=[b"MSGID: 2:250/2 22222222", b"CHRS: UTF-8 4"]),
        netmail(b"Sysop", b"Test Sysop", b"Bytes", CP437_TEXT,
                kludges=[b"MSGID: 2:250/2 33333333"]),
        echomail("Иван".encode("cp866"), "Эхо".encode("cp866"), "Эхо текст\r".encode("cp866"),
                 kludges=[b"MSGID: 2:250/2 44444444", b"CHRS: CP866 2"]),
    ]))
    tree.crashmail("TOSS")
    return tree


def test_reads_the_netmail_crashmail_tossed(tree):
    with morvalen.open(tossed(tree).netmail_area()) as area:
        first, second, third = list(area)
        assert len(area) == 3
    assert (first.sender, first.to, first.subject) == ("Иван Петров", "Test Sysop", "Привет")
    assert first.text == "Привет, мир!\rВторая строка\r"
    assert first.charset == "CP866"
    assert first.orig == "2:250/2" and first.dest == "2:250/1"
    assert "private" in first.attributes
    moscow = datetime.timezone(datetime.timedelta(hours=3))
    assert first.written == datetime.datetime(2026, 12, 22, 15, 0, tzinfo=moscow)
    assert first.control("MSGID") == "2:250/2 11111111"

    assert (second.sender, second.subject, second.text) == ("Jörg", "Grüße", "Grüße ☺\r")
    assert second.written == datetime.datetime(2026, 12, 22, 15, 0)  # naive: no TZUTC

    assert third.raw == CP437_TEXT
    assert third.text == CP437_TEXT.decode("cp437")


def test_finds_messages_crashmail_tossed_by_msgid(tree):
    tossed(tree)
    with morvalen.open(tree.netmail_area()) as area:
        found = area.find_msgid("2:250/2 22222222")
        assert found is not None and found.subject == "Grüße"
        assert area.find_msgid(b"2:250/2 33333333").subject == "Bytes"
        assert area.find_msgid("2:250/2 44444444") is None  # in the echo
    with morvalen.open(tree.echo_area()) as area:
        echo = area.find_msgid("2:250/2 44444444")
    assert (echo.sender, echo.subject) == ("Иван", "Эхо")
    assert echo.text.startswith("Эхо текст\r * Origin: The link (2:250/2)")
    # crashmail drops SEEN-BY lines on import and adds itself to the PATH.
    assert echo.trailer == ["PATH: 250/2 1"]
    assert echo.control_lines == ["MSGID: 2:250/2 44444444", "CHRS: CP866 2"]


def test_reads_what_crashwrite_wrote(tree):
    with open(tree.path("text.txt"), "wb") as f:
        f.write("Строка один\nСтрока два\n".encode("cp866"))
    tree.crashwrite("FROMNAME", "Writer Name", "FROMADDR", "2:250/2", "TONAME", "Reader Name",
                    "TOADDR", "2:250/1", "SUBJECT", "Written by crashwrite", "TEXT",
                    tree.path("text.txt"))
    tree.crashmail("TOSS")
    with morvalen.open(tree.netmail_area()) as area:
        [message] = list(area)
        assert area.find_msgid(message.control("MSGID")).key == message.key
    assert (message.sender, message.to, message.subject) == (
        "Writer Name", "Reader Name", "Written by crashwrite")
    assert (message.orig, message.dest) == ("2:250/2", "2:250/1")
    # No CHRS line: the bytes read as CP437, as every FidoNet reader would.
    assert message.raw.startswith("Строка один\rСтрока два\r".encode("cp866"))


def test_crashmail_exports_the_netmail_the_module_stored(tree):
    # Short names: crashmail's JAM code misreads a header whose fields add
    # up to 128 bytes or more (it sign-extends the bytes of every field).
    with morvalen.create(tree.netmail_area()) as area:
        area.mail_type = "net"
        area.append(sender="Сисоп", to="Pat", subject="Привет", orig="2:250/1",
                    dest="2:250/7", attributes={"local", "private"}, charset="CP866",
                    text="Первая строка\nВторая\n", control_lines=["MSGID: 2:250/1 0badcafe"])
    tree.crashmail("SCAN")
    [exported] = tree.outbound_messages()
    assert exported["sender"] == "Сисоп".encode("cp866")
    assert exported["subject"] == "Привет".encode("cp866")
    assert exported["dest"] == (250, 7)
    assert b"\x01MSGID: 2:250/1 0badcafe\r" in exported["text"]
    if tree.netmail_type == "MSG":
        # crashmail's JAM scan passes on no control line JAM keeps under
        # its kind 2000 ("any other kludge"), CHRS among them.
        assert b"\x01CHRS: CP866 2\r" in exported["text"]
    assert "Первая строка\rВторая\r".encode("cp866") in exported["text"]
    with morvalen.open(tree.netmail_area()) as area:
        assert "sent" in next(iter(area)).attributes
