#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs a program as a shell runs a foreground job on a terminal of its own, and plays a script
at that terminal: what to wait for on the screen, what to type (Ctrl-Z included), which signal
to send. When the job stops, the shell says whether the terminal echoes, then brings it back
(fg) with the terminal as the shell keeps it, echo on, as bash does; when it ends, the shell
says how and whether the terminal echoes.

usage: job_control.py STEPS_JSON PROGRAM [ARG...]
STEPS_JSON: a list of ["expect", TEXT] (waits until the screen since the last expect holds
TEXT), ["type", TEXT] and ["kill", SIGNAL_NUMBER] (sent to the job).
Prints JSON: the screen, the exit status ("exit", or minus the signal), the steps never
played ("unplayed"), and the echo the shell found at each stop and at the end ("echo").
"""
import json
import os
import pty
import re
import select
import signal
import sys
import termios
import time


def echoes(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


def shell(argv):
    """The session leader: starts the job in a process group of its own in the foreground."""
    tty = os.open(os.ttyname(0), os.O_RDWR)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    own = termios.tcgetattr(tty)
    pid = os.fork()
    if pid == 0:
        os.setpgid(0, 0)
        os.tcsetpgrp(tty, os.getpid())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        os.execv(argv[0], argv)
    os.setpgid(pid, pid)
    os.tcsetpgrp(tty, pid)
    os.write(1, f'[job {pid}]\r\n'.encode())
    while True:
        _, status = os.waitpid(pid, os.WUNTRACED)
        if os.WIFSTOPPED(status):
            os.tcsetpgrp(tty, os.getpgrp())
            os.write(1, f'[stopped echo={int(echoes(tty))}]\r\n'.encode())
            termios.tcsetattr(tty, termios.TCSADRAIN, own)
            os.tcsetpgrp(tty, pid)
            os.killpg(pid, signal.SIGCONT)
            continue
        os.tcsetpgrp(tty, os.getpgrp())
        code = os.waitstatus_to_exitcode(status)
        os.write(1, f'[ended {code} echo={int(echoes(tty))}]\r\n'.encode())
        return


def main():
    if sys.argv[1] == '--shell':
        shell(sys.argv[2:])
        return
    steps = json.loads(sys.argv[1])
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(sys.executable, [sys.executable, __file__, '--shell'] + sys.argv[2:])
    screen = b''
    seen = 0  # where the next expect looks from
    deadline = time.monotonic() + 60
    ended = None
    while ended is None and time.monotonic() < deadline:
        while steps and steps[0][0] != 'expect':
            kind, value = steps.pop(0)
            if kind == 'type':
                os.write(fd, value.encode())
            elif kind == 'kill':
                job = re.search(rb'\[job (\d+)\]', screen)
                os.kill(int(job.group(1)), value)
        ready, _, _ = select.select([fd], [], [], 1)
        if not ready:
            continue
        try:
            data = os.read(fd, 4096)
        except OSError:  # EIO: every process closed its end
            break
        if not data:
            break
        screen += data
        while steps and steps[0][0] == 'expect':
            at = screen.find(steps[0][1].encode(), seen)
            if at < 0:
                break
            seen = at + len(steps[0][1].encode())
            steps.pop(0)
        ended = re.search(rb'\[ended (-?\d+) echo=(\d)\]', screen)
    if ended is None:  # a step never came: the job and its shell go, the test fails
        job = re.search(rb'\[job (\d+)\]', screen)
        for process in ([int(job.group(1))] if job else []) + [pid]:
            try:
                os.kill(process, signal.SIGKILL)
            except ProcessLookupError:
                pass
    os.waitpid(pid, 0)
    text = screen.decode('utf-8', 'replace')
    print(json.dumps({'screen': text,
                      'exit': int(ended.group(1)) if ended else None,
                      'unplayed': len(steps),
                      'echo': [int(e) for e in re.findall(r'echo=(\d)', text)]}))


if __name__ == '__main__':
    main()
