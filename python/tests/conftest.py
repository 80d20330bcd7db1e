# SPDX-License-Identifier: MIT
"""Fixtures of the module's tests: bases of every format, made empty by
mbtool (so that the tests know no format's file names) and filled by mbtool
or by the module itself, and the programs they run."""

import os
import shutil
import subprocess
import sys

import pytest

import morvalen

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

# The formats, by type letter: how an area identifier of each names a base
# in a directory.
FORMATS = {
    "J": "JAM",
    "S": "Squish",
    "F": "*.MSG directory",
    "H": "Hudson",
    "E": "Ezycom",
}


def area_id(letter, directory):
    """The identifier of a base of the format `letter` in `directory`."""
    directory = str(directory)
    if letter == "H":
        return "H001" + directory + "/"
    if letter == "E":
        return "E0001" + directory + "/"
    if letter == "F":
        return "F" + directory
    return letter + os.path.join(directory, "base")


def bin_dir():
    return os.environ.get("MORVALEN_BIN_DIR", os.path.join(ROOT, "build", "bin"))


def mbtool_path():
    path = os.path.join(bin_dir(), "mbtool")
    if not os.access(path, os.X_OK):
        pytest.fail("mbtool is not built at %s (set MORVALEN_BIN_DIR)" % path)
    return path


def mbtool(*args, stdin=b"", check=True):
    """Runs mbtool; its standard output as bytes."""
    result = subprocess.run([mbtool_path(), *args], input=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=60)
    if check and result.returncode != 0:
        raise AssertionError("mbtool %s failed: %s" % (" ".join(args), result.stderr.decode()))
    return result.stdout


def new_base(letter, directory):
    """An empty base of the format in `directory` (made), by mbtool."""
    os.makedirs(directory, exist_ok=True)
    identifier = area_id(letter, directory)
    mbtool("create", identifier)
    return identifier


@pytest.fixture(params=sorted(FORMATS), ids=lambda letter: FORMATS[letter])
def letter(request):
    """Each format's type letter in turn."""
    return request.param


@pytest.fixture
def empty_area(letter, tmp_path):
    """The identifier of an empty base of the format."""
    return new_base(letter, tmp_path / "base")
