// SPDX-License-Identifier: MIT
// The record layout of a zip archive, checked the way strict readers check it.
#ifndef PARCELWRIGHT_ZIP32_LAYOUT_H
#define PARCELWRIGHT_ZIP32_LAYOUT_H

#include "platform/base/expected.h"

#include <string>

namespace zip32 {

// libzip opens an archive from its central directory alone and forgives damage elsewhere that
// unzip and Python's zipfile refuse: a bad local header, a central directory that does not end
// where the end record says, an end record found short of the file's end. This reads the
// archive open at fd (without moving its offset) and asks what they ask: the end record (and
// its zip64 forms) closes the file, the central directory ends where they begin, and every
// entry's local header carries its signature and name, its data and descriptor follow, and
// entries lie one after the other from the first byte to the central directory. Else what is
// wrong, in words.
Expected<void, std::string> checkZipLayout(int fd);

// libzip gives the UTF-8 flag to any name that merely looks like UTF-8 (an overlong form, an
// encoded surrogate) and refuses to store such a name as plain bytes. This clears the flag in
// the central and the local record of every entry of the archive open at fd (read and write)
// whose name does not take it (takesUtf8Flag): its bytes are then read as they are, as zip
// stores names that are not UTF-8. Else what went wrong, in words.
Expected<void, std::string> clearFlagOfRawNames(int fd);

// libzip 1.7.3 writes the CRC-32 of an AES entry's plain content into its headers unless the
// entry is under 20 bytes, and from the CRC alone a short secret can be found by trying. This
// writes 0 in its place for every AES entry of the archive open at fd (read and write), in the
// central record, the local header and the data descriptor if any, with the AE-2 vendor version
// in both AES fields: readers then take the authentication code for the check of its data.
// Else what went wrong, in words.
Expected<void, std::string> hideCrcOfEncrypted(int fd);

// libzip 1.7.3 marks a size or offset of exactly 4,294,967,295 (0xFFFFFFFF) as kept in the zip64
// field of the central record but leaves that field empty, and writes no zip64 end record for a
// central directory that begins at exactly that offset. Every value so marked but missing is that
// very number: libzip fills the field whenever a value is larger. This writes the central
// directory again, from its first byte, with those fields complete and the zip64 end record and
// locator where the end record needs them, in the archive open at fd (read and write); an
// archive that needs none of it is left as it is. Else what went wrong, in words.
Expected<void, std::string> completeZip64Fields(int fd);

} // namespace zip32

#endif
