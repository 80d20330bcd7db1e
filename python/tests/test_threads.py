# SPDX-License-Identifier: MIT
"""The GIL is released while the library reads or writes: another thread
runs while one waits in the library for another program's lock, and while
one walks an area. No timing is measured: each test watches for the other
thread having run at a moment only a released GIL allows."""

import subprocess
import sys
import threading
import time

import pytest

import morvalen
from conftest import new_base

# Holds the base lock of an area (through a Writer) until a line arrives
# on standard input, or a minute has passed.
HOLD_LOCK = r"""
import select, sys
import morvalen
with morvalen.open(sys.argv[1], "w") as area, area.writer():
    print("locked", flush=True)
    select.select([sys.stdin], [], [], 60)
"""


def filled(letter, directory, messages, text="x\n", prefix="m"):
    identifier = new_base(letter, directory)
    with morvalen.open(identifier, "w") as area, area.writer() as batch:
        for i in range(messages):
            batch.append(sender="s", subject="%s%d" % (prefix, i), text=text)
    return identifier


def test_a_write_waiting_for_a_lock_lets_other_threads_read(tmp_path):
    """Thread A appends to an area another program holds locked, and waits
    in the library. Meanwhile this thread reads a whole other area and then
    lets the other program go; A's append then goes through. With the GIL
    held in A's wait, this thread could do neither, and A's append would
    give up (EBUSY) after the library's retries."""
    locked = filled("J", tmp_path / "locked", 1)
    other = filled("J", tmp_path / "other", 500)
    holder = subprocess.Popen([sys.executable, "-c", HOLD_LOCK, locked], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "locked"
        outcome = {}
        started = threading.Event()

        def append():
            with morvalen.open(locked, "w") as area:
                started.set()
                outcome["entered"] = time.monotonic()
                try:
                    outcome["key"] = area.append(sender="A", subject="after the lock", text="x")
                except morvalen.Error as error:
                    outcome["error"] = error
                outcome["left"] = time.monotonic()

        writer = threading.Thread(target=append)
        writer.start()
        started.wait()
        # Long enough that A is waiting in the library (it needs a few
        # instructions to get there); the library waits 15 s in all.
        time.sleep(0.5)
        with morvalen.open(other) as area:
            subjects = [message.subject for message in area]
        released = time.monotonic()
        holder.stdin.write("\n")
        holder.stdin.flush()
        writer.join(60)
        assert not writer.is_alive()
        assert "error" not in outcome, outcome.get("error")
        assert outcome["entered"] < released < outcome["left"]
        assert subjects == ["m%d" % i for i in range(500)]
        with morvalen.open(locked) as area:
            assert area[outcome["key"]].subject == "after the lock"
    finally:
        if holder.poll() is None:
            holder.kill()
        holder.wait()


def test_a_walk_lets_other_threads_run(tmp_path):
    """With a switch interval longer than the test, the interpreter never
    takes the GIL from a running thread: another thread gets it only where
    one releases it. A thread started while this one walks an area records
    whether the walk was still going when it first ran: it was, unless the
    walk held the GIL throughout."""
    identifier = filled("J", tmp_path / "big", 200, text="line of text\n" * 4000)
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        state = {"walking": False}
        seen = []
        go = threading.Event()

        def observe():
            go.wait()
            seen.append(state["walking"])

        observer = threading.Thread(target=observe)
        observer.start()
        with morvalen.open(identifier) as area:
            state["walking"] = True
            go.set()
            for _ in range(5):
                for message in area:
                    message.text
                    if seen:
                        break
                if seen:
                    break
            state["walking"] = False
        observer.join(60)
    finally:
        sys.setswitchinterval(interval)
    assert seen == [True]


def test_threads_on_one_area_and_on_two_areas(tmp_path):
    """Walks of one area from four threads at once (the module takes its
    turns) and of two areas side by side each meet every message once."""
    first = filled("S", tmp_path / "first", 300, prefix="a")
    second = filled("J", tmp_path / "second", 300, prefix="b")
    results = {}
    with morvalen.open(first) as shared, morvalen.open(second) as own:
        def walk(name, area):
            results[name] = [message.subject for message in area]

        threads = [threading.Thread(target=walk, args=("shared%d" % i, shared)) for i in range(4)]
        threads.append(threading.Thread(target=walk, args=("own", own)))
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
    assert all(results["shared%d" % i] == ["a%d" % n for n in range(300)] for i in range(4))
    assert results["own"] == ["b%d" % n for n in range(300)]


def test_closing_an_area_while_another_thread_walks_it(tmp_path):
    identifier = filled("J", tmp_path / "area", 2000)
    area = morvalen.open(identifier)
    outcome = []
    first_read = threading.Event()

    def walk():
        try:
            for count, _ in enumerate(area):
                if count == 0:
                    first_read.set()
                time.sleep(0)
            outcome.append("finished")
        except ValueError as error:
            outcome.append(str(error))

    walker = threading.Thread(target=walk)
    walker.start()
    first_read.wait(60)
    area.close()
    walker.join(60)
    assert outcome in (["finished"], ["I/O operation on a closed area"])
    with pytest.raises(ValueError):
        list(area)
