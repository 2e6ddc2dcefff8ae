#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every byte that existed before a run exists after it.

snapshot ROOT STATE: records the SHA-256 of every regular file under ROOT.
check ROOT STATE: every recorded content must still be under ROOT, as a regular file or as an
entry of a zip archive there (one that reads back intact). Names the files that are lost; exit 1.
"""
import hashlib
import json
import os
import sys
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


if __name__ == '__main__':
    if len(sys.argv) != 4 or sys.argv[1] not in ('snapshot', 'check'):
        sys.exit('usage: bytes_survive.py snapshot|check ROOT STATE')
    if sys.argv[1] == 'snapshot':
        snapshot(sys.argv[2], sys.argv[3])
    else:
        sys.exit(check(sys.argv[2], sys.argv[3]))
