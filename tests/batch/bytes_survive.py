#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every byte that existed before a run exists after it.

snapshot ROOT STATE: records the SHA-256 of every regular file under ROOT.
check ROOT STATE: every recorded content must still be under ROOT, as a regular file or as an
entry of a zip archive there (one that reads back intact). Names the files that are lost; exit 1.
rewrite ROOT STATE REL...: another program writing files while runs go on. Overwrites each REL
in place with new bytes of the same size and puts its modification time back, as a write within
one tick of the file system's clock leaves it; once the file is closed, the new content is what
STATE expects of REL (the writer meant to replace the old). A file already gone is left so.
One writer at a time per STATE.
"""
import errno
import hashlib
import json
import os
import sys
import time
import zipfile


def files(root):
    for folder, subfolders, names in os.walk(root):
        subfolders[:] = [s for s in subfolders if not os.path.islink(os.path.join(folder, s))]
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield path


def sha(data):
    return hashlib.sha256(data).hexdigest()


def hash_file(path):
    digest = hashlib.sha256()
    with open(path, 'rb') as stream:
        for block in iter(lambda: stream.read(1 << 20), b''):
            digest.update(block)
    return digest.hexdigest()


def snapshot(root, state):
    recorded = {os.path.relpath(path, root): hash_file(path) for path in files(root)}
    with open(state, 'w') as out:
        json.dump(recorded, out)


def check(root, state):
    with open(state) as stream:
        recorded = json.load(stream)
    present = set()
    for path in files(root):
        present.add(hash_file(path))
        if not zipfile.is_zipfile(path):
            continue
        try:
            with zipfile.ZipFile(path) as archive:
                if archive.testzip() is not None:
                    continue
                for entry in archive.infolist():
                    present.add(sha(archive.read(entry)))
        except (zipfile.BadZipFile, OSError, NotImplementedError):
            continue
    lost = sorted(name for name, digest in recorded.items() if digest not in present)
    for name in lost:
        print('lost: ' + name)
    return 1 if lost else 0


def open_for_rewrite(path):
    # Without O_CREAT: a file a run removed stays removed. Non-blocking: while a run holds a
    # lease on the file, the open starts breaking it and fails until the run lets go.
    while True:
        try:
            return os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except FileNotFoundError:
            return None
        except OSError as error:
            if error.errno not in (errno.EWOULDBLOCK, errno.EAGAIN):
                raise
        time.sleep(0.001)


def rewrite(root, state, rel):
    rel = os.path.relpath(os.path.join(root, rel), root)
    fd = open_for_rewrite(os.path.join(root, rel))
    if fd is None:
        return
    try:
        before = os.fstat(fd)
        data = os.urandom(before.st_size)
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.utime(fd, ns=(before.st_atime_ns, before.st_mtime_ns))
    finally:
        os.close(fd)
    # Only now is the new content there to be kept; written beside and renamed, so the check
    # never reads half a state.
    with open(state) as stream:
        recorded = json.load(stream)
    recorded[rel] = sha(data)
    with open(state + '.new', 'w') as out:
        json.dump(recorded, out)
    os.replace(state + '.new', state)


if __name__ == '__main__':
    if sys.argv[1:2] == ['rewrite'] and len(sys.argv) >= 5:
        for name in sys.argv[4:]:
            rewrite(sys.argv[2], sys.argv[3], name)
        sys.exit(0)
    if len(sys.argv) != 4 or sys.argv[1] not in ('snapshot', 'check'):
        sys.exit('usage: bytes_survive.py snapshot|check ROOT STATE | rewrite ROOT STATE REL...')
    if sys.argv[1] == 'snapshot':
        snapshot(sys.argv[2], sys.argv[3])
    else:
        sys.exit(check(sys.argv[2], sys.argv[3]))
