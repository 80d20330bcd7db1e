#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Load of the news server: N clients read one large group at once.

Each client selects the group, asks OVER for the whole range, then fetches
ARTICLEs of random numbers. Reports the wall time, the server's peak
resident memory (VmHWM), and how OVER scales: the time of OVER over a
group of SMALL messages and over one of LARGE (it must grow linearly).
With --tls the same load runs a second time over TLS (NNTPS, a certificate
made with openssl req), each run with a server of its own, and the TLS
figures stand beside the plain ones with the cost of one handshake.

  bench/nntp_load.py [--clients 50] [--messages 100000] [--articles 1000]
                     [--small 10000] [--format J] [--work DIR] [--check] [--tls]

--check fails (exit 1) when OVER of LARGE takes more than 3 times
LARGE/SMALL as long as OVER of SMALL (the ratio allows for noise). A --work
directory keeps the generated bases for the next run.
"""
import argparse
import os
import random
import shutil
import signal
import socket
import ssl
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


def generate(area, messages, root, name):
    done = os.path.join(root, name + ".generated")
    if os.path.exists(done) and open(done).read() == "%s %d" % (area, messages):
        return
    subprocess.run([os.path.join(BIN, "bench_generate"), "--messages", str(messages), "--area", area],
                   check=True, stdout=subprocess.DEVNULL)
    with open(done, "w") as f:
        f.write("%s %d" % (area, messages))


class Client:
    def __init__(self, port, context=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=600)
        if context is not None:
            self.sock = context.wrap_socket(self.sock, server_hostname="localhost")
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


def timed_over(port, group, context=None):
    c = Client(port, context)
    answer = c.command("GROUP " + group).split()
    low, high = int(answer[2]), int(answer[3])
    started = time.time()
    code = c.command("OVER %d-%d" % (low, high))
    lines = c.block() if code.startswith(b"224") else 0
    elapsed = time.time() - started
    c.close()
    return elapsed, lines


def make_certificate(root):
    cert, key = os.path.join(root, "cert.pem"), os.path.join(root, "cert.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"], check=True, capture_output=True)
    os.chmod(key, 0o600)
    return cert, key


def start_server(root, args, big, small, tls_files):
    port = free_port()
    config = os.path.join(root, "mbnntpd.cfg")
    with open(config, "w") as f:
        f.write("LISTEN 127.0.0.1:%d%s\nMAXCLIENTS %d\nMAXPERADDRESS %d\nLOGFILE \"%s/log\"\n"
                % (port, " TLS" if tls_files else "", args.clients + 5, args.clients + 5, root))
        if tls_files:
            f.write('TLSCERT "%s"\nTLSKEY "%s"\n' % tls_files)
        f.write('GROUP load.big "%s" ECHO 2:5020/1 "o"\nGROUP load.small "%s" ECHO 2:5020/1 "o"\n' % (big, small))
    server = subprocess.Popen([os.path.join(BIN, "mbnntpd"), "--config", config])
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)
    return server, port


def handshake_ms(port, context, count=50):
    """The time from connect to greeting, on average: with TLS the handshake."""
    started = time.time()
    for _ in range(count):
        Client(port, context).close()
    return (time.time() - started) * 1000.0 / count


def load_run(root, args, big, small, tls_files):
    """One server, warmed up, then the clients: its figures."""
    context = None
    if tls_files:
        context = ssl.create_default_context(cafile=tls_files[0])
    server, port = start_server(root, args, big, small, tls_files)
    try:
        # Indexes made once (the first GROUP of each), then OVER timed.
        timed_over(port, "load.small", context)
        timed_over(port, "load.big", context)
        small_time, small_lines = timed_over(port, "load.small", context)
        big_time, big_lines = timed_over(port, "load.big", context)
        connect_ms = handshake_ms(port, context)
        errors = []

        def reader(seed):
            try:
                rng = random.Random(seed)
                c = Client(port, context)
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
    return {"wall": wall, "hwm": hwm, "small_time": small_time, "small_lines": small_lines, "big_time": big_time,
            "big_lines": big_lines, "connect_ms": connect_ms, "errors": errors}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--messages", type=int, default=100000)
    parser.add_argument("--articles", type=int, default=1000)
    parser.add_argument("--small", type=int, default=10000)
    parser.add_argument("--format", default="J")
    parser.add_argument("--work", default=None)
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--tls", action="store_true")
    args = parser.parse_args()

    root = args.work or tempfile.mkdtemp(prefix="mbnntpd-load-")
    try:
        os.makedirs(root, exist_ok=True)
        big = area_for(args.format, root, "big")
        small = area_for(args.format, root, "small")
        print("generating %d and %d messages ..." % (args.messages, args.small), file=sys.stderr)
        generate(big, args.messages, root, "big")
        generate(small, args.small, root, "small")
        runs = [("plain", load_run(root, args, big, small, None))]
        if args.tls:
            runs.append(("TLS", load_run(root, args, big, small, make_certificate(root))))
        failed = False
        for name, r in runs:
            print("format %s, %s: %d clients, each OVER of %d messages and %d ARTICLEs: %.1f s, server peak RSS "
                  "%.1f MiB, connect to greeting %.2f ms"
                  % (args.format, name, args.clients, args.messages, args.articles, r["wall"], r["hwm"] / 1024.0,
                     r["connect_ms"]))
            print("OVER alone (%s): %d messages %.3f s, %d messages %.3f s (ratio %.1f for %.0fx the messages)"
                  % (name, r["small_lines"], r["small_time"], r["big_lines"], r["big_time"],
                     r["big_time"] / max(r["small_time"], 1e-6), args.messages / args.small))
            if r["errors"]:
                print("errors: %r" % r["errors"][:5])
                failed = True
            if r["small_lines"] != args.small or r["big_lines"] != args.messages:
                print("OVER gave %d and %d lines" % (r["small_lines"], r["big_lines"]))
                failed = True
            # OVER answers from the index, so its time is mostly the
            # transfer; below 50 ms the ratio is noise.
            if args.check and r["big_time"] > max(0.05, 3 * (args.messages / args.small) * r["small_time"]):
                print("OVER is not linear in the range")
                failed = True
        if args.tls:
            plain, tls = runs[0][1], runs[1][1]
            print("TLS / plain: wall %.2f, peak RSS %.2f, handshake %.2f ms more a connection"
                  % (tls["wall"] / plain["wall"], tls["hwm"] / plain["hwm"], tls["connect_ms"] - plain["connect_ms"]))
        return 1 if failed else 0
    finally:
        if not args.work:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
