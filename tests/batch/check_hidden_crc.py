#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""An encrypted archive of one entry keeps the CRC of its content to itself, and still opens.

check_hidden_crc.py ARCHIVE PASSWORD CONTENT_FILE
The bytes, parsed here: the entry is AES encrypted (method 99, flag bit 0) and its local
header, central record and data descriptor (if any) hold CRC 0, and both AES fields carry
vendor version 2. Python's zipfile and zipinfo (unzip -Z -v) see the same. 7-Zip tests it with
the password, and bsdtar extracts the content of CONTENT_FILE with it.
Prints what disagrees and exits 1; 0 when all agree.
"""
import re
import struct
import subprocess
import sys
import zipfile


def aes_version(extra):
    at = 0
    while len(extra) - at >= 4:
        ident, size = struct.unpack_from('<HH', extra, at)
        if ident == 0x9901 and size >= 7:
            return struct.unpack_from('<H', extra, at + 4)[0]
        at += 4 + size
    return None


def parse(data, problems):
    end = data.rfind(b'PK\x05\x06')
    count, _, directory = struct.unpack_from('<HII', data, end + 10)
    if count != 1:
        problems.append(f'{count} entries, 1 expected')
        return
    (flags, method, crc, compressed, name_length, extra_length,
     local_at) = struct.unpack_from('<HH4xII4xHH10xI', data, directory + 8)[0:7]
    central_extra = data[directory + 46 + name_length:
                         directory + 46 + name_length + extra_length]
    (local_flags, local_method, local_crc, local_name_length,
     local_extra_length) = struct.unpack_from('<HH4xI8xHH', data, local_at + 6)
    local_extra = data[local_at + 30 + local_name_length:
                       local_at + 30 + local_name_length + local_extra_length]
    if not flags & 1 or method != 99 or local_method != 99:
        problems.append(f'not AES encrypted: flags {flags:#x}, method {method}')
    if local_flags != flags:
        problems.append('the two headers disagree on the flags')
    for where, value in (('central record', crc), ('local header', local_crc)):
        if value != 0:
            problems.append(f'the {where} holds CRC {value:08x}')
    if flags & 8:
        at = local_at + 30 + local_name_length + local_extra_length + compressed
        if data[at:at + 4] == b'PK\x07\x08':
            at += 4
        if struct.unpack_from('<I', data, at)[0] != 0:
            problems.append('the data descriptor holds a CRC')
    for where, extra in (('central', central_extra), ('local', local_extra)):
        version = aes_version(extra)
        if version != 2:
            problems.append(f'the {where} AES field says vendor version {version}')


def main():
    archive, password, content_file = sys.argv[1:4]
    with open(content_file, 'rb') as f:
        content = f.read()
    with open(archive, 'rb') as f:
        data = f.read()
    problems = []
    parse(data, problems)

    with zipfile.ZipFile(archive) as z:
        info = z.infolist()[0]
        if info.CRC != 0 or info.flag_bits & 1 == 0 or aes_version(info.extra) != 2:
            problems.append(f'zipfile: CRC {info.CRC:08x}, flags {info.flag_bits:#x}, '
                            f'AES version {aes_version(info.extra)}')
    zipinfo = subprocess.run(['unzip', '-Z', '-v', archive], capture_output=True).stdout
    if not re.search(rb'32-bit CRC value \(hex\):\s+00000000', zipinfo) or \
            not re.search(rb"ID 0x9901[^\n]*\n\s*02 00 41 45", zipinfo):
        problems.append('zipinfo: ' + zipinfo.decode(errors='replace'))

    seven = subprocess.run(['7zz', 't', '-p' + password, archive], capture_output=True)
    if seven.returncode != 0:
        problems.append('7-Zip: ' + seven.stdout.decode(errors='replace'))
    extracted = subprocess.run(['bsdtar', '-x', '-O', '--passphrase', password, '-f', archive],
                               capture_output=True)
    if extracted.returncode != 0 or extracted.stdout != content:
        problems.append(f'bsdtar: exit {extracted.returncode}, {len(extracted.stdout)} bytes '
                        f'of {len(content)}: ' + extracted.stderr.decode(errors='replace'))
    if problems:
        print('\n'.join(problems))
        sys.exit(1)


if __name__ == '__main__':
    main()
