#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""An archive of one entry holds exactly these name bytes and this content, for three readers.

check_entry_name.py ARCHIVE NAME CONTENT, each as hex of its bytes (paths need not be UTF-8).
Python's zipfile: the entry's raw name (UTF-8 when the flag says so, else its bytes read as
code page 437) and the flag, set only on names that are UTF-8 beyond ASCII without control bytes.
unzip -^: extracts a file of that very name and content. 7zz t: the archive tests without error.
Prints what disagrees and exits 1; 0 when all agree.
"""
import os
import subprocess
import sys
import tempfile
import zipfile


def takes_flag(name):
    try:
        name.decode('utf-8')
    except UnicodeDecodeError:
        return False
    controls = [b for b in name if b < 0x20 and b not in (9, 10, 13)]
    return not controls and any(b >= 0x80 for b in name)


def main():
    archive, name, content = (bytes.fromhex(arg) for arg in sys.argv[1:4])
    problems = []
    with zipfile.ZipFile(open(archive, 'rb')) as z:
        entries = z.infolist()
        if len(entries) != 1:
            problems.append('zipfile: %d entries' % len(entries))
        else:
            entry = entries[0]
            flagged = bool(entry.flag_bits & 0x800)
            raw = entry.filename.encode('utf-8' if flagged else 'cp437')
            if raw != name:
                problems.append('zipfile: name %r, not %r' % (raw, name))
            if flagged != takes_flag(name):
                problems.append('zipfile: UTF-8 flag %s' % flagged)
            if z.read(entry) != content:
                problems.append('zipfile: other content')
    with tempfile.TemporaryDirectory() as folder:
        run = subprocess.run(['unzip', '-q', '-^', archive, '-d', folder.encode()],
                             capture_output=True)
        if run.returncode != 0:
            problems.append('unzip: exit %d %r' % (run.returncode, run.stderr))
        extracted = os.path.join(folder.encode(), name)
        found = [os.path.relpath(os.path.join(d, f), folder.encode())
                 for d, _, files in os.walk(folder.encode()) for f in files]
        if not os.path.isfile(extracted):
            problems.append('unzip: made %r, not %r' % (found, name))
        else:
            with open(extracted, 'rb') as stream:
                if stream.read() != content:
                    problems.append('unzip: other content')
    run = subprocess.run(['7zz', 't', archive], capture_output=True)
    if run.returncode != 0 or b'Everything is Ok' not in run.stdout:
        problems.append('7zz t: exit %d %r' % (run.returncode, run.stdout[-300:]))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
