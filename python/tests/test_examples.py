# SPDX-License-Identifier: MIT
"""The README's Python examples (python/examples/, shown there word for
word) run on areas of a fidoconfig: listing an area, searching every area
for a MSGID, exporting a month of an echo to JSON."""

import datetime
import json
import os
import subprocess
import sys

import pytest

import morvalen
from conftest import ROOT, new_base

EXAMPLES = os.path.join(ROOT, "python", "examples")
MOSCOW = datetime.timezone(datetime.timedelta(hours=3))


def run(example, *args):
    environment = dict(os.environ, PYTHONPATH=os.path.dirname(morvalen.__file__))
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, example), *args],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment,
                          text=True, timeout=60)


@pytest.fixture
def system(tmp_path):
    """A fidoconfig whose echo RU.LINUX (JAM) holds three messages of two
    months, RU.SQUISH one, and RU.LATER names a base nobody made."""
    linux = new_base("J", tmp_path / "ru.linux")
    squish = new_base("S", tmp_path / "ru.squish")
    with morvalen.open(linux, "w") as area:
        area.append(sender="Иван", to="All", subject="Январь", charset="CP866",
                    written=datetime.datetime(2026, 1, 5, 10, 0, tzinfo=MOSCOW),
                    control_lines=["MSGID: 2:5020/1 00000001"], text="Первое\nсообщение\n")
        area.append(sender="Ann", to="Иван", subject="Re: Январь", charset="CP866",
                    written=datetime.datetime(2026, 1, 31, 23, 59),
                    control_lines=["MSGID: 2:5020/2 00000002", "REPLY: 2:5020/1 00000001"],
                    text="Ответ\n")
        area.append(sender="Ann", to="All", subject="February",
                    written=datetime.datetime(2026, 2, 1, 0, 0),
                    control_lines=["MSGID: 2:5020/2 00000003"], text="Later\n")
    with morvalen.open(squish, "w") as area:
        area.append(sender="Pat", to="All", subject="In Squish", text="x\n",
                    control_lines=["MSGID: 2:5020/3 00000004"])
    config = tmp_path / "config"
    config.write_text("""\
EchoArea RU.LINUX  "%s" -b Jam
EchoArea RU.SQUISH "%s" -b Squish
EchoArea RU.LATER  "%s/ru.later" -b Squish
EchoArea RU.PASS   passthrough
""" % (linux[1:], squish[1:], tmp_path))
    return {"config": str(config), "linux": linux}


def test_the_readme_shows_every_example_word_for_word():
    with open(os.path.join(ROOT, "README.md")) as f:
        readme = f.read()
    for name in sorted(os.listdir(EXAMPLES)):
        with open(os.path.join(EXAMPLES, name)) as f:
            assert "```python\n" + f.read() + "```\n" in readme, name


def test_list_area(system):
    result = run("list_area.py", system["linux"])
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "JAM, 3 messages"
    assert lines[1].split() == ["1", "2026-01-05", "10:00", "Иван", "All", "Январь"]
    assert lines[3].split()[1:4] == ["2026-02-01", "00:00", "Ann"]


def test_find_msgid_in_every_area(system):
    found = run("find_msgid.py", "2:5020/3 00000004", system["config"])
    assert found.returncode == 0, found.stderr
    assert found.stdout == "RU.SQUISH #1: Pat to All: In Squish\n"
    # The area whose base is not there is told, and the search goes on.
    assert found.stderr.startswith("RU.LATER: Squish: error 2 (file not found)")
    found = run("find_msgid.py", "2:5020/2 00000002", system["config"])
    assert found.stdout == "RU.LINUX #2: Ann to Иван: Re: Январь\n"
    assert run("find_msgid.py", "2:5020/9 99999999", system["config"]).returncode == 1


def test_export_a_month_to_json(system):
    result = run("export_month.py", "RU.LINUX", "2026-01", system["config"])
    assert result.returncode == 0, result.stderr
    exported = json.loads(result.stdout)
    assert [m["subject"] for m in exported] == ["Январь", "Re: Январь"]
    assert exported[0]["written"] == "2026-01-05T10:00:00+03:00"
    assert exported[0]["text"] == "Первое\nсообщение\n"
    assert exported[1]["reply"] == "2:5020/1 00000001"
    assert exported[1]["written"] == "2026-01-31T23:59:00"
    assert json.loads(run("export_month.py", "RU.LINUX", "2025-12", system["config"]).stdout) == []
