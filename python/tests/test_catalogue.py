# SPDX-License-Identifier: MIT
"""Areas by tag through a tosser's configuration: a husky fidoconfig and a
crashmail.prefs, the catalogue's entries, open() and create() by tag, and
morvalen.ConfigError for what names no base."""

import os

import pytest

import morvalen
from conftest import new_base


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return str(path)


@pytest.fixture
def fidoconfig(tmp_path):
    """A fidoconfig of a netmail area (*.MSG), two echoes (JAM, Squish) and
    a passthrough echo; the JAM echo's base is made, the Squish one not."""
    os.makedirs(tmp_path / "msgbase" / "netmail")
    new_base("J", tmp_path / "msgbase" / "ru.linux")
    return write(tmp_path / "config", """\
set MSGB="%s/msgbase"
Address 2:5020/1
NetmailArea NETMAIL  "[MSGB]/netmail" -b Msg
EchoArea RU.LINUX    "[MSGB]/ru.linux/base" -b Jam -d "Linux in Russian"
EchoArea RU.SQUISH   "[MSGB]/ru.squish" -b Squish
EchoArea RU.PASS     passthrough
""" % tmp_path)


def test_the_catalogue_lists_every_area(fidoconfig, tmp_path):
    catalogue = morvalen.Catalogue(fidoconfig)
    assert catalogue.kind == "fidoconfig" and catalogue.path == fidoconfig
    assert [a.tag for a in catalogue] == ["NETMAIL", "RU.LINUX", "RU.SQUISH", "RU.PASS"]
    assert len(catalogue) == 4 and "ru.linux" in catalogue and "RU.NONE" not in catalogue
    netmail, linux, squish, passthrough = catalogue.areas
    assert (netmail.kind, netmail.format) == ("net", "*.MSG directory")
    assert netmail.area_id == "F%s/msgbase/netmail" % tmp_path
    assert (linux.kind, linux.format, linux.description) == ("echo", "JAM", "Linux in Russian")
    assert linux.area_id == "J%s/msgbase/ru.linux/base" % tmp_path
    assert linux.defined_at == fidoconfig + ":4"
    # The Squish base's name, with or without the extension of its data file.
    assert squish.area_id in ("S%s/msgbase/ru.squish" % tmp_path,
                              "S%s/msgbase/ru.squish.sqd" % tmp_path)
    assert passthrough.passthrough and passthrough.area_id is None
    assert "passthrough" in passthrough.no_base_reason
    assert linux.no_base_reason is None
    assert [a.tag for a in catalogue.match("RU.*")] == ["RU.LINUX", "RU.SQUISH", "RU.PASS"]
    assert catalogue.find("Ru.Linux").tag == "RU.LINUX" and catalogue.find("x") is None
    assert catalogue["netmail"].tag == "NETMAIL"


def test_areas_open_and_create_by_tag(fidoconfig):
    with morvalen.open("ru.linux", "w", config=fidoconfig) as area:
        assert (area.tag, area.format, area.mail_type) == ("RU.LINUX", "JAM", "echo")
        key = area.append(sender="Sysop", subject="By tag", text="x")
    with morvalen.Catalogue(fidoconfig).open("RU.LINUX") as area:
        assert area[key].subject == "By tag" and area.mode == "r"
    with morvalen.create("RU.SQUISH", config=fidoconfig) as area:
        assert (area.format, area.mail_type, len(area)) == ("Squish", "echo", 0)
    with morvalen.open("NETMAIL", config=fidoconfig, kind="fidoconfig") as area:
        assert area.mail_type == "net"


def test_the_default_configuration(fidoconfig, monkeypatch):
    monkeypatch.setenv("FIDOCONFIG", fidoconfig)
    with morvalen.open("RU.LINUX", config="") as area:
        assert area.format == "JAM"
    assert morvalen.Catalogue(kind="fidoconfig").path == fidoconfig


def test_a_crashmail_configuration(tmp_path):
    base = new_base("J", tmp_path / "echo")
    prefs = write(tmp_path / "crashmail.prefs",
                  'AKA 2:250/1\nAREA "TEST.ECHO" 2:250/1 JAM "%s"\nAREA "GONE" 2:250/1\n' % base[1:])
    catalogue = morvalen.Catalogue(prefs)
    assert catalogue.kind == "crashmail"
    assert [(a.tag, a.area_id) for a in catalogue] == [("TEST.ECHO", base), ("GONE", None)]
    with morvalen.open("test.echo", config=prefs) as area:
        assert area.format == "JAM"


def test_what_names_no_base_is_a_config_error(fidoconfig, tmp_path):
    with pytest.raises(morvalen.ConfigError, match="declares no area RU.NONE"):
        morvalen.open("RU.NONE", config=fidoconfig)
    with pytest.raises(morvalen.ConfigError, match="passthrough"):
        morvalen.open("RU.PASS", config=fidoconfig)
    with pytest.raises(morvalen.ConfigError) as unreadable:
        morvalen.Catalogue(str(tmp_path / "missing"), "fidoconfig")
    assert unreadable.value.problems and "missing" in unreadable.value.problems[0]
    broken = write(tmp_path / "broken", "EchoArea RU.X\n")
    with pytest.raises(morvalen.ConfigError) as no_path:
        morvalen.Catalogue(broken, "fidoconfig")
    assert no_path.value.problems[0].startswith(broken + ":1:")
    with pytest.raises(ValueError, match="kind must be"):
        morvalen.Catalogue(fidoconfig, "gecho")
    # A base the configuration names but nobody made is the library's error.
    with pytest.raises(morvalen.Error) as missing:
        morvalen.open("RU.SQUISH", config=fidoconfig)
    assert missing.value.errno == __import__("errno").ENOENT
