#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs a program on a pseudo-terminal that is its controlling terminal, as a user at a
terminal would, and types the answers given, one each time the screen ends in ": ".

usage: answer_prompts.py ANSWERS_JSON PROGRAM [ARG...]
Prints JSON: what the terminal showed ("screen"), the exit status ("exit", or minus the signal)
and how many answers were never asked for ("unanswered").
"""
import json
import os
import pty
import sys


def main():
    answers = [answer.encode() for answer in json.loads(sys.argv[1])]
    argv = sys.argv[2:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(argv[0], argv)
    screen = b''
    since_answer = b''
    while True:
        try:
            data = os.read(fd, 4096)
        except OSError:  # EIO: the program closed its end
            break
        if not data:
            break
        screen += data
        since_answer += data
        if answers and since_answer.endswith(b': '):
            os.write(fd, answers.pop(0) + b'\n')
            since_answer = b''
    _, status = os.waitpid(pid, 0)
    print(json.dumps({'screen': screen.decode('utf-8', 'replace'),
                      'exit': os.waitstatus_to_exitcode(status),
                      'unanswered': len(answers)}))


if __name__ == '__main__':
    main()
