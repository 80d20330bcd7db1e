#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Load of the news server: N clients read one large group at once.

Each client selects the group, asks OVER for the whole range, then fetches
ARTICLEs of random numbers. Reports the wall time, the server's peak
resident memory (VmHWM), and how OVER scales: the time of OVER over a
group of SMALL messages and over one of LARGE (it must grow linearly).

  bench/nntp_load.py [--clients 50] [--messages 100000] [--articles 1000]
                     [--small 10000] [--format J] [--work DIR] [--check]

--check fails (exit 1) when OVER of LARGE takes more than 3 times
LARGE/SMALL as long as OVER of SMALL (the ratio allows for noise).
"""
import argparse
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.environ.get("MBNNTPD_BIN_DIR", os.path.join(ROOT, "build", "bin"))


def area_for(fmt, root, name):
    directory = os.path.join(root, name)
    os.makedirs(directory, exist_ok=True)
    return {"J": "J%s/base", "S": "S%s/base", "E": "E0001%s", "F": "F%s", "H": "H001%s"}[fmt] % directory


def generate(area, messages):
    subprocess.run([os.path.join(BIN, "bench_generate"), "--messages", str(messages), "--area", area],
                   check=True, stdout=subprocess.DEVNULL)


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=600)
        self.file = self.sock.makefile("rb")
        self.file.readline()

    def command(self, line):
        self.sock.sendall(line.encode() + b"\r\n")
        return self.file.readline()

    def block(self):
        lines = 0
        while True:
            line = self.file.readline()
            if line in (b".\r\n", b""):
                return lines
            lines += 1

    def close(self):
        self.command("QUIT")
        self.sock.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def vm_hwm_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def timed_over(port, group):
    c = Client(port)
    answer = c.command("GROUP " + group).split()
    low, high = int(answer[2]), int(answer[3])
    started = time.time()
    code = c.command("OVER %d-%d" % (low, high))
    lines = c.block() if code.startswith(b"224") else 0
    elapsed = time.time() - started
    c.close()
    return elapsed, lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--messages", type=int, default=100000)
    parser.add_argument("--articles", type=int, default=1000)
    parser.add_argument("--small", type=int, default=10000)
    parser.add_argument("--format", default="J")
    parser.add_argument("--work", default=None)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()

    root = args.work or tempfile.mkdtemp(prefix="mbnntpd-load-")
    try:
        big = area_for(args.format, root, "big")
        small = area_for(args.format, root, "small")
        print("generating %d and %d messages ..." % (args.messages, args.small), file=sys.stderr)
        generate(big, args.messages)
        generate(small, args.small)
        port = free_port()
        config = os.path.join(root, "mbnntpd.cfg")
        with open(config, "w") as f:
            f.write("LISTEN 127.0.0.1:%d\nMAXCLIENTS %d\nLOGFILE \"%s/log\"\n" % (port, args.clients + 5, root))
            f.write('GROUP load.big "%s" ECHO 2:5020/1 "o"\nGROUP load.small "%s" ECHO 2:5020/1 "o"\n' % (big, small))
        server = subprocess.Popen([os.path.join(BIN, "mbnntpd"), "--config", config])
        try:
            for _ in range(200):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.05)
            # Indexes made once (the first GROUP of each), then OVER timed.
            timed_over(port, "load.small")
            timed_over(port, "load.big")
            small_time, small_lines = timed_over(port, "load.small")
            big_time, big_lines = timed_over(port, "load.big")
            errors = []

            def reader(seed):
                try:
                    rng = random.Random(seed)
                    c = Client(port)
                    answer = c.command("GROUP load.big").split()
                    low, high = int(answer[2]), int(answer[3])
                    if not c.command("OVER %d-%d" % (low, high)).startswith(b"224"):
                        errors.append("OVER failed")
                        return
                    c.block()
                    for _ in range(args.articles):
                        code = c.command("ARTICLE %d" % rng.randint(low, high))
                        if code.startswith(b"220"):
                            c.block()
                        elif not code.startswith(b"423"):
                            errors.append(code)
                            return
                    c.close()
                except Exception as e:  # noqa: BLE001 - reported below
                    errors.append(repr(e))

            started = time.time()
            threads = [threading.Thread(target=reader, args=(i,)) for i in range(args.clients)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            wall = time.time() - started
            hwm = vm_hwm_kib(server.pid)
        finally:
            server.send_signal(signal.SIGTERM)
            server.wait(timeout=30)
        print("format %s: %d clients, each OVER of %d messages and %d ARTICLEs: %.1f s, server peak RSS %.1f MiB"
              % (args.format, args.clients, args.messages, args.articles, wall, hwm / 1024.0))
        print("OVER alone: %d messages %.3f s, %d messages %.3f s (ratio %.1f for %.0fx the messages)"
              % (small_lines, small_time, big_lines, big_time, big_time / max(small_time, 1e-6),
                 args.messages / args.small))
        if errors:
            print("errors: %r" % errors[:5])
            return 1
        if small_lines != args.small or big_lines != args.messages:
            print("OVER gave %d and %d lines" % (small_lines, big_lines))
            return 1
        if args.check and big_time > 3 * (args.messages / args.small) * small_time:
            print("OVER is not linear in the range")
            return 1
        return 0
    finally:
        if not args.work:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
