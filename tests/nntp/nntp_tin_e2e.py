#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A real newsreader against mbnntpd: tin (Debian), driven in tmux, reads a
JAM group over NNTP with a login, opens the FidoNet message there and
posts a follow-up; the base then holds the reply with the control lines
FidoNet expects (MSGID, REPLY to the message answered, CHRS, PID, TZUTC),
the tear and the origin line, from the login's real name.

usage: nntp_tin_e2e.py BIN_DIR
Skips (exit code 77) when tin or tmux is not installed."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nntp_helpers as h  # noqa: E402

SKIP = 77
SEED_MSGID = "2:5020/1 1a2b3c4d"


class Screen:
    """tin in a detached tmux session of its own (its own tmux server socket)."""

    def __init__(self, work, command, env):
        self.socket = os.path.join(work, "tmux.sock")
        self.env = env
        self.tmux("new-session", "-d", "-s", "tin", "-x", "120", "-y", "40", command)

    def tmux(self, *args):
        # A key tmux did not pass on must fail here, not look like tin
        # ignoring it later.
        run = subprocess.run(["tmux", "-S", self.socket, *args], env=self.env, capture_output=True, timeout=60)
        if run.returncode != 0 and args[0] != "kill-server":
            raise AssertionError("tmux %s failed: %s" % (" ".join(args), run.stderr.decode("utf-8", "replace")))
        return run.stdout.decode("utf-8", "replace")

    def text(self):
        return self.tmux("capture-pane", "-p", "-t", "tin")

    def wait_for(self, *wanted, seconds=30):
        deadline = time.time() + seconds
        while time.time() < deadline:
            screen = self.text()
            for w in wanted:
                if w in screen:
                    return w
            time.sleep(0.2)
        raise AssertionError("tin never showed %r; the screen:\n%s" % (wanted, self.text()))

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "tin", *keys)

    def close(self):
        self.tmux("kill-server")


# tin's question after the editor ("q=quit, e=edit, ... p=post, o=postpone";
# older versions "p)ost").
POST_PROMPTS = ("p=post", "p)ost")


def post_and_wait(screen, bin_dir, area_id, seconds=60):
    """Answers tin's question with p and waits until the reply is in the base.
    Should tin have dropped the key (read at a moment it flushes its input),
    the question is still there with nothing stored: it is answered again,
    which cannot post twice, as tin asks it once for the article."""
    deadline = time.time() + seconds
    screen.keys("p")
    pressed = time.time()
    stored = []
    while time.time() < deadline:
        stored = h.stored_messages(bin_dir, area_id)
        if len(stored) >= 2:
            return stored
        shown = screen.text()
        if time.time() - pressed > 5 and any(p in shown for p in POST_PROMPTS) and "Article posted" not in shown:
            screen.keys("p")
            pressed = time.time()
        time.sleep(0.3)
    return stored


def control(message, keyword):
    for line in message["control_lines"]:
        if line.startswith(keyword + ": "):
            return line[len(keyword) + 2:]
    return None


def main():
    bin_dir = sys.argv[1]
    for program in ("tin", "tmux"):
        if shutil.which(program) is None:
            print("%s is not installed (apt-get install tin tmux); newsreader test skipped" % program)
            return SKIP
    # tin may still write its state files for a moment after its terminal
    # has gone; what is left then is not worth failing the test for.
    cleanups = []
    with tempfile.TemporaryDirectory(prefix="morvalen-tin-", ignore_cleanup_errors=True) as work:
        echo_id, _ = h.area_ids("J", work + "/base")
        h.create_base(bin_dir, echo_id, work + "/base")
        h.mbtool(bin_dir, "post", echo_id, "--from", "Ann Other", "--to", "All", "--subject",
                 "Hello from FidoNet", "--orig", "2:5020/1", "--type", "echo", "--kludge",
                 "MSGID: " + SEED_MSGID, stdin=b"Is anybody reading this with tin?\r")
        config = os.path.join(work, "mbnntpd.conf")
        h.write_config(config, [("fido.test", echo_id, "ECHO")], [("eva", "Eva Lindqvist", "*")],
                       ["LISTEN 127.0.0.1:0", 'SERIALFILE "%s"' % os.path.join(work, "serial")])
        err_path = os.path.join(work, "server.err")
        err = open(err_path, "wb")
        server = subprocess.Popen([os.path.join(bin_dir, "mbnntpd"), "--config", config],
                                  stdout=err, stderr=err, env=h.server_environment())
        screen = None
        try:
            port = h.listening_port(server, err_path)
            # tin itself hands the names of its files to the shell unquoted:
            # its home and editor live in a blank-free place of their own,
            # while the bases and the server stay in TMPDIR, whatever its name.
            tin_dir = tempfile.mkdtemp(prefix="morvalen-tin-home-", dir="/tmp")
            cleanups.append(tin_dir)
            home = os.path.join(tin_dir, "home")
            os.makedirs(os.path.join(home, ".tin"))
            with open(os.path.join(home, ".newsrc"), "w") as newsrc:
                newsrc.write("fido.test:\n")
            auth = os.path.join(home, ".newsauth")
            with open(auth, "w") as newsauth:
                newsauth.write("127.0.0.1 %s eva\n" % h.PASSWORD)
            os.chmod(auth, 0o600)
            editor = os.path.join(tin_dir, "editor.sh")
            with open(editor, "w") as script:
                # The last argument is the file; the reply text goes at its end.
                script.write('#!/bin/sh\nfor f; do :; done\nprintf "\\nYes, read and answered in tin.\\n" >> "$f"\n')
            os.chmod(editor, 0o755)
            with open(os.path.join(home, ".tin", "tinrc"), "w") as tinrc:
                tinrc.write("\n".join([
                    "editor_format=%s %%F" % editor,
                    "mail_address=Eva <eva@example.org>",
                    "beginner_level=OFF",
                    "show_only_unread_arts=OFF",
                    "show_only_unread_groups=OFF",
                    "prompt_followupto=OFF",
                    "sigfile=",
                    "auto_reconnect=OFF",
                    "mm_network_charset=UTF-8",
                    ""]))
            env = dict(os.environ, HOME=home, TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8",
                       NNTPSERVER="127.0.0.1", NNTPPORT=str(port),
                       EDITOR=editor, VISUAL=editor, TMPDIR=tin_dir)
            screen = Screen(work, "tin -r -A -g 127.0.0.1 -p %d" % port, env)
            screen.wait_for("fido.test")
            screen.keys("Enter")                       # into the group
            screen.wait_for("Hello from FidoNet")
            screen.keys("Enter")                       # open the message
            screen.wait_for("Is anybody reading this with tin?")
            screen.keys("f")                           # follow up
            # The key for the question after the editor is sent once tin
            # asks it: tin throws away what was typed before (while the
            # editor ran, or while it drew the screen of the question).
            answer = screen.wait_for(*POST_PROMPTS, "uote", seconds=30)
            if "uote" in answer and answer not in POST_PROMPTS:
                screen.keys("y")
                screen.wait_for(*POST_PROMPTS, seconds=30)
            stored = post_and_wait(screen, bin_dir, echo_id)
            if len(stored) != 2:
                raise AssertionError("tin's reply never reached the base; the screen:\n" + screen.text())
            reply = stored[1]
            problems = []
            if reply["from"] != "Eva Lindqvist":
                problems.append("from %r" % reply["from"])
            if control(reply, "REPLY") != SEED_MSGID:
                problems.append("REPLY %r" % control(reply, "REPLY"))
            msgid = control(reply, "MSGID") or ""
            if not msgid.startswith(h.AKA + " "):
                problems.append("MSGID %r" % msgid)
            if control(reply, "CHRS") != "CP437 2":
                problems.append("CHRS %r" % control(reply, "CHRS"))
            if not (control(reply, "PID") or "").startswith("Morvalen "):
                problems.append("PID %r" % control(reply, "PID"))
            if control(reply, "TZUTC") is None:
                problems.append("no TZUTC")
            text = h.text_of(reply).decode("latin-1")
            if "Yes, read and answered in tin." not in text:
                problems.append("text %r" % text)
            if "\r--- Morvalen " not in text or not text.endswith(" * Origin: %s (%s)\r" % (h.ORIGIN, h.AKA)):
                problems.append("tear/origin %r" % text[-120:])
            if not reply["subject"].startswith("Re: Hello from FidoNet"):
                problems.append("subject %r" % reply["subject"])
            if problems:
                raise AssertionError("the reply in the base: " + "; ".join(problems))
        except BaseException:
            err.flush()
            with open(err_path, encoding="utf-8", errors="replace") as log:
                sys.stderr.write("the server said:\n" + log.read())
            raise
        finally:
            if screen is not None:
                screen.close()
                time.sleep(0.5)
            server.terminate()
            server.wait(timeout=10)
            err.close()
            for directory in cleanups:
                shutil.rmtree(directory, ignore_errors=True)
    print("ok: tin read the group and its reply is in the base")
    return 0


if __name__ == "__main__":
    sys.exit(main())
