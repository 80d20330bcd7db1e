# SPDX-License-Identifier: MIT
"""Failures as morvalen.Error, an OSError with the errno behind each: a
missing base, a read-only area, files the user may not write, a damaged
base, an existing base that create() must not overwrite."""

import errno
import os
import pathlib
import pickle
import shutil
import subprocess
import sys
import tempfile

import pytest

import morvalen
from conftest import FORMATS, area_id, new_base


def base_files(directory):
    found = {}
    for root, _, names in os.walk(directory):
        for name in names:
            with open(os.path.join(root, name), "rb") as f:
                found[os.path.join(root, name)] = f.read()
    return found


def test_a_missing_base_is_enoent(letter, tmp_path):
    os.makedirs(tmp_path / "there")
    # A *.MSG base is its directory: an empty one is an empty base.
    missing_base = tmp_path / "there" / "msgs" if letter == "F" else tmp_path / "there"
    with pytest.raises(OSError) as missing:
        morvalen.open(area_id(letter, missing_base))
    error = missing.value
    assert isinstance(error, morvalen.Error)
    assert error.errno == errno.ENOENT
    assert error.format == FORMATS[letter]
    assert error.number in (2, 3)  # DOS: file not found, path not found
    assert error.text == error.strerror and error.text
    assert error.filename.startswith(str(tmp_path / "there"))
    assert str(error).startswith(FORMATS[letter] + ": error %d (" % error.number)
    assert os.listdir(tmp_path / "there") == []  # nothing created

    with pytest.raises(morvalen.Error) as no_directory:
        morvalen.open(area_id(letter, tmp_path / "not" / "there"), "w")
    assert no_directory.value.errno == errno.ENOENT
    assert not os.path.exists(tmp_path / "not")


def test_an_unknown_type_letter_is_einval(tmp_path):
    with pytest.raises(morvalen.Error) as unknown:
        morvalen.open("X" + str(tmp_path))
    assert unknown.value.errno == errno.EINVAL
    assert unknown.value.format == ""


def test_a_read_only_area_refuses_every_write_with_erofs(empty_area, tmp_path):
    with morvalen.open(empty_area, "w") as area:
        key = area.append(sender="s", subject="kept", text="x")
    before = base_files(tmp_path)
    with morvalen.open(empty_area) as area:
        assert area.mode == "r"
        for write in (lambda: area.append(sender="s", text="y"),
                      lambda: area.update(key, set={"received"}),
                      lambda: area.remove(key),
                      lambda: area.set_last_read(0, key),
                      lambda: area.writer()):
            with pytest.raises(morvalen.Error) as refused:
                write()
            assert refused.value.errno == errno.EROFS
            assert refused.value.number == 7002
        assert [m.subject for m in area] == ["kept"]
    assert base_files(tmp_path) == before


def searchable_directory():
    """A new directory that other users can reach (pytest's own are 0700),
    removed at the end of the module by the fixture below."""
    directory = pathlib.Path(tempfile.mkdtemp(prefix="morvalen-python-"))
    os.chmod(directory, 0o755)
    SEARCHABLE.append(directory)
    return directory


SEARCHABLE = []


@pytest.fixture(autouse=True, scope="module")
def remove_searchable_directories():
    yield
    for directory in SEARCHABLE:
        for root, directories, _ in os.walk(directory):
            for name in directories:
                os.chmod(os.path.join(root, name), 0o755)
        os.chmod(directory, 0o755)
        shutil.rmtree(directory, ignore_errors=True)


NOT_WRITABLE = r"""
import errno, sys
import morvalen
try:
    area = morvalen.open(sys.argv[1], "w")
    area.append(sender="s", text="x")
except morvalen.Error as error:
    print(error.errno, error.format)
else:
    print("stored")
with morvalen.open(sys.argv[1]) as area:
    print(len(area))
"""


def test_files_the_user_may_not_write_give_eacces(letter):
    """A base whose files and directory the user may only read: opening it
    to write (or writing) fails with EACCES; reading it still works."""
    tmp_path = searchable_directory()
    identifier = new_base(letter, tmp_path / "base")
    with morvalen.open(identifier, "w") as area:
        area.append(sender="s", text="x")
    for root, directories, names in os.walk(tmp_path / "base"):
        for name in names:
            os.chmod(os.path.join(root, name), 0o444)
        for name in directories:
            os.chmod(os.path.join(root, name), 0o555)
    os.chmod(tmp_path / "base", 0o555)
    command = [sys.executable, "-c", NOT_WRITABLE, identifier]
    if os.geteuid() == 0:
        # Permissions do not apply to root: the check runs as nobody.
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            pytest.skip("running as root without setpriv to run as another user")
        command = [setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + command
        for parent in [tmp_path] + list(tmp_path.parents):
            if not os.stat(parent).st_mode & 0o001:
                pytest.skip("%s is not searchable by other users" % parent)
    module_directory = os.path.dirname(morvalen.__file__)
    if os.geteuid() == 0:
        # The build tree may lie in a directory only its owner can search
        # (a checkout in a directory of mktemp's): the module goes beside
        # the base, where the other user reaches it.
        module_directory = str(tmp_path / "module")
        os.mkdir(module_directory)
        shutil.copy(morvalen.__file__, module_directory)
    environment = dict(os.environ, PYTHONPATH=module_directory)
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=environment, timeout=60)
    assert result.returncode == 0, result.stderr.decode()
    refused, count = result.stdout.decode().splitlines()
    assert refused == "%d %s" % (errno.EACCES, FORMATS[letter])
    assert count == "1"


def test_create_never_overwrites_a_base_holding_messages(empty_area, tmp_path):
    with morvalen.open(empty_area, "w") as area:
        area.append(sender="s", text="x")
    with pytest.raises(morvalen.Error) as exists:
        morvalen.create(empty_area)
    assert exists.value.errno == errno.EEXIST
    with morvalen.open(empty_area) as area:
        assert len(area) == 1
    # An empty base is as good as a new one.
    with morvalen.create(new_base("J", tmp_path / "more")) as area:
        assert len(area) == 0


def test_a_base_of_the_wrong_signature_is_refused(tmp_path):
    """open() refuses it with the format's error, naming the header file;
    never a base that looks sound."""
    identifier = new_base("J", tmp_path)
    with morvalen.open(identifier, "w") as area:
        area.append(sender="s", text="x")
    with open(tmp_path / "base.jhr", "r+b") as header:
        header.write(b"XXXX")
    with pytest.raises(morvalen.Error) as damaged:
        morvalen.open(identifier)
    assert damaged.value.format == "JAM"
    assert damaged.value.filename.endswith("base.jhr")
    assert "signature" in str(damaged.value)


def test_check_reports_damage(tmp_path):
    identifier = new_base("J", tmp_path)
    with morvalen.open(identifier, "w") as area:
        area.append(sender="s", text="x" * 100)
        assert area.check().ok and area.check().problems == []
    # The text file cut short: the header points past its end.
    with open(tmp_path / "base.jdt", "r+b") as text:
        text.truncate(10)
    with morvalen.open(identifier) as area:
        report = area.check()
        assert not report.ok and not report
        assert all(f.kind == "problem" for f in report.problems)
        assert any(f.file.endswith(".jdt") or "jdt" in f.text for f in report.problems)


def test_errors_pickle_and_compare_as_oserror():
    error = morvalen.Error(errno.ENOENT, "file not found", "/x/base.jhr", "JAM", 2,
                           "JAM: error 2 (file not found): /x/base.jhr")
    again = pickle.loads(pickle.dumps(error))
    assert (again.errno, again.filename, again.format, again.number, str(again)) == (
        errno.ENOENT, "/x/base.jhr", "JAM", 2, "JAM: error 2 (file not found): /x/base.jhr")
    assert issubclass(morvalen.Error, OSError)
    assert issubclass(morvalen.ConfigError, ValueError)
