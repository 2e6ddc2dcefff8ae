// SPDX-License-Identifier: MIT
// The record layout of a zip archive, checked the way strict readers check it.
#ifndef PARCELWRIGHT_ZIPLAYOUT_H
#define PARCELWRIGHT_ZIPLAYOUT_H

#include <string>

namespace zip32 {

// libzip opens an archive from its central directory alone and forgives damage elsewhere that
// unzip and Python's zipfile refuse: a bad local header, a central directory that does not end
// where the end record says, an end record found short of the file's end. This reads the
// archive open at fd (without moving its offset) and asks what they ask: the end record (and
// its zip64 forms) closes the file, the central directory ends where they begin, and every
// entry's local header carries its signature and name, its data and descriptor follow, and
// entries lie one after the other from the first byte to the central directory. "" when it
// does; else what is wrong, in words.
std::string checkZipLayout(int fd);

} // namespace zip32

#endif
