// SPDX-License-Identifier: MIT
// What an entry keeps beyond its DOS header: its times in UTC to the second and to 100 ns, and
// its owner, in the extra fields other zippers write and readers know.
#ifndef PARCELWRIGHT_ZIP32_EXTRAS_H
#define PARCELWRIGHT_ZIP32_EXTRAS_H

#include "platform/base/expected.h"

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace zip32 {

constexpr uint16_t kExtendedTimestampId = 0x5455;
constexpr uint16_t kNtfsTimesId = 0x000a;
constexpr uint16_t kUnixOwnerId = 0x7875;

struct EntryTimes
{
    timespec modified{};
    timespec accessed{};
    timespec changed{};
};

// SOURCE_DATE_EPOCH: none when unset, else the seconds it names. Set to anything but a plain
// decimal number of seconds, it is an error that names the variable and its value: a build
// that ignored it would give other bytes than the caller asked for, and say nothing.
Expected<std::optional<time_t>, std::string> sourceDateEpoch();
// A file's times as an archive keeps them: with an epoch, any later time is clamped to it.
EntryTimes storedTimes(const struct stat &status, std::optional<time_t> epoch);
// The DOS header's time: rounded up to the next even second, so that an archive never claims a
// file older than it is, but never past the epoch; clamped to the years DOS can say.
time_t dosTimeFor(const timespec &modified, std::optional<time_t> epoch);

// The extended timestamp: modification and access time in the local header, the modification
// time alone in the central one. Empty when the modification time needs more than 32 bits.
std::vector<uint8_t> extendedTimestamp(const EntryTimes &times, bool local);
// Modification, access and change times in 100 ns steps since 1601, as the NTFS field has them.
std::vector<uint8_t> ntfsTimes(const EntryTimes &times);
// Version 1 of the owner field, with four-byte ids.
std::vector<uint8_t> unixOwner(uid_t uid, gid_t gid);

} // namespace zip32

#endif
