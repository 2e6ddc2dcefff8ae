#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Generates the zip benchmarks' corpus (never inside the repository).

usage: make_corpus.py DIR [--small N] [--large N] [--huge] [--real] [--giant]
  small: N files of 4 KiB of text in nested folders (default 5000)
  large: N files of 64 MiB of mixed compressibility (default 4)
  huge:  one 1 GiB file of the same mix
  real:  files of this system: real/small (5,000 headers and documents, as they
         are) and real/big.tar (the first 320 MiB of a tar of its libraries)
  giant: real/giant.tar, 5 GiB: the libraries' tar again and again
Existing files of the right size are kept, so reruns are quick."""
import argparse
import os
import random
import shutil
import subprocess

WORDS = ("parcel invoice ledger summary quarterly archive report budget meeting notes "
         "shipment delivery customer account balance forecast inventory schedule draft "
         "review the and of to in for with on by from at as is was are be this that").split()


def text_block(rng, size):
    out = []
    length = 0
    while length < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 14)))
        line = line.capitalize() + f" {rng.randint(0, 99999)}.\n"
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def mixed_chunk(rng, size):
    # A third random bytes, two thirds text: compresses to roughly half.
    third = size // 3
    return os.urandom(third) + text_block(rng, size - third)


def write_if_needed(path, size, make):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        make(f)


def make_real(root, giant):
    small = os.path.join(root, "small")
    done = os.path.join(small, ".complete")
    if not os.path.exists(done):
        shutil.rmtree(small, ignore_errors=True)
        picked = 0
        for top in ("/usr/include", "/usr/share/doc"):
            for folder, _, names in sorted(os.walk(top)):
                for name in sorted(names):
                    source = os.path.join(folder, name)
                    if picked >= 5000 or os.path.islink(source) or not os.path.isfile(source):
                        continue
                    target = os.path.join(small, os.path.relpath(source, "/"))
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    shutil.copyfile(source, target)
                    picked += 1
        open(done, "w").close()
    libraries = "/usr/lib/x86_64-linux-gnu"
    for name, size in (("big.tar", 320 << 20), ("giant.tar", 5 << 30 if giant else 0)):
        path = os.path.join(root, name)
        if size == 0 or (os.path.exists(path) and os.path.getsize(path) == size):
            continue
        os.makedirs(root, exist_ok=True)
        with open(path, "wb") as out:
            while out.tell() < size:
                tar = subprocess.Popen(["tar", "cf", "-", libraries], stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL)
                while out.tell() < size:
                    piece = tar.stdout.read(min(1 << 20, size - out.tell()))
                    if not piece:
                        break
                    out.write(piece)
                tar.kill()
                tar.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("--small", type=int, default=5000)
    parser.add_argument("--large", type=int, default=4)
    parser.add_argument("--huge", action="store_true")
    parser.add_argument("--real", action="store_true")
    parser.add_argument("--giant", action="store_true")
    args = parser.parse_args()
    rng = random.Random(7)

    for i in range(args.small):
        path = os.path.join(args.dir, "small", f"d{i // 500:02d}", f"s{(i // 50) % 10}",
                            f"note{i:05d}.txt")
        write_if_needed(path, 4096, lambda f: f.write(text_block(rng, 4096)))

    chunk = 4 << 20
    for i in range(args.large):
        path = os.path.join(args.dir, "large", f"big{i}.bin")
        write_if_needed(path, 64 << 20,
                        lambda f: [f.write(mixed_chunk(rng, chunk)) for _ in range(16)])
    if args.real:
        make_real(os.path.join(args.dir, "real"), args.giant)
    if args.huge:
        path = os.path.join(args.dir, "huge", "huge.bin")
        write_if_needed(path, 1 << 30,
                        lambda f: [f.write(mixed_chunk(rng, chunk)) for _ in range(256)])


if __name__ == "__main__":
    main()
