#!/usr/bin/env python3
"""typed.py <prompt> <text> <command> [arguments...]

Runs the command on a terminal of its own (a pseudo-terminal), waits until it shows <prompt>,
types <text> and Enter a second later, and prints everything the terminal showed, escape
sequences and carriage returns removed: what a person at the terminal would see (the prompt,
the typing when it is echoed, the output). Exits with the command's status, or 124 when the prompt did not show or
the command did not end within 60 seconds.
"""
import fcntl
import os
import pty
import re
import select
import signal
import struct
import sys
import termios
import time


def clean(shown):
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07|\r", b"", shown)


def main():
    prompt, text, command = sys.argv[1].encode(), sys.argv[2].encode(), sys.argv[3:]
    pid, terminal = pty.fork()
    if pid == 0:
        # A terminal of 24 lines of 80 columns, as a window has: Wine's console needs a size.
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        # The terminal a person would have: one that understands escape sequences (they are
        # removed from what is printed).
        os.environ["TERM"] = "xterm"
        os.execvp(command[0], command)
    shown = bytearray()
    status = None

    def ended():
        nonlocal status
        if status is None:
            done, code = os.waitpid(pid, os.WNOHANG)
            status = code if done == pid else None
        return status is not None

    def read_until(done, seconds):
        deadline = time.monotonic() + seconds
        while not done() and time.monotonic() < deadline:
            if select.select([terminal], [], [], 0.1)[0]:
                try:
                    shown.extend(os.read(terminal, 4096))
                except OSError:  # the terminal closed
                    time.sleep(0.1)
        return done()

    if read_until(lambda: prompt in clean(bytes(shown)) or ended(), 60) and not ended():
        # A person reads the prompt before typing (Wine's console takes the terminal over only
        # once the program reads).
        read_until(ended, 1)
        os.write(terminal, text + b"\r")
    if read_until(ended, 60):
        read_until(lambda: False, 0.5)  # what is still on its way
    sys.stdout.write(clean(bytes(shown)).decode("utf-8", "replace"))
    if not ended():
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        sys.exit(124)
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
