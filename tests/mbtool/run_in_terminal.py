# SPDX-License-Identifier: MIT
"""Runs a command on a pseudo-terminal, as a person at a terminal would, and
writes what it showed there to standard output (the terminal's CR LF turned
back into LF). Exits with the command's exit code.

usage: run_in_terminal.py COMMAND [ARGUMENT...]"""
import os
import pty
import sys

pid, fd = pty.fork()
if pid == 0:
    os.execvp(sys.argv[1], sys.argv[1:])
shown = b""
while True:
    try:
        data = os.read(fd, 65536)
    except OSError:  # the command has ended and closed the terminal
        break
    if not data:
        break
    shown += data
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(shown.replace(b"\r\n", b"\n"))
sys.exit(os.waitstatus_to_exitcode(status))
