// SPDX-License-Identifier: MIT
// How a listed path becomes an entry name, and how a file time fits the zip format.
#ifndef PARCELWRIGHT_ZIP32_NAMES_H
#define PARCELWRIGHT_ZIP32_NAMES_H

#include <ctime>
#include <string>
#include <string_view>

namespace zip32 {

// The path below root (compared without regard to ASCII case, as the caller upper-cases it),
// with "/" separators, no leading "/" and no "." or ".." parts; only the last part when
// ignorePath is set. A path outside root keeps all its parts.
std::string entryName(std::string_view path, std::string_view root, bool ignorePath);

bool isAscii(std::string_view text);
bool isValidUtf8(std::string_view text);
// True when the entry carries the UTF-8 flag: a name that is valid UTF-8 beyond ASCII and holds
// no control byte other than tab, CR and LF (libzip refuses the flag on any other). Every other
// name is stored as its bytes without the flag, as zip stores names that are not UTF-8.
bool takesUtf8Flag(std::string_view name);

// Clamps to the range a zip entry's local date can hold (1980-01-01 00:00:00 to
// 2107-12-31 23:59:58, local time, as libzip converts with localtime_r).
time_t clampToZipTime(time_t time);

} // namespace zip32

#endif
