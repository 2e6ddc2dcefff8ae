// SPDX-License-Identifier: MIT
#include "zip32/extras.h"

#include "zip32/names.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace zip32 {

namespace {

// Seconds from 1601-01-01 to 1970-01-01 UTC.
constexpr int64_t kFiletimeEpochOffset = 11644473600;

// Writes the low `bytes` bytes of value, lowest first: 0x1234 with 2 bytes appends 0x34 then 0x12.
void putLe(std::vector<uint8_t> &out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// Readers take the field's four bytes as unsigned past 2038, as zip writes them, and as signed
// before 1970, which not all of them do: only the years both agree on go in.
bool fitsTimestamp(time_t seconds)
{
    return seconds >= 0 && seconds <= time_t(std::numeric_limits<uint32_t>::max());
}

timespec clampTo(const timespec &time, std::optional<time_t> epoch)
{
    // A time in the epoch's own second with a fraction is cut to the epoch too, so no stored time
    // lies past it even by nanoseconds; exactly the epoch second with zero nanoseconds is kept
    // unchanged.
    if (epoch && time.tv_sec >= *epoch && (time.tv_sec > *epoch || time.tv_nsec > 0))
        return timespec{*epoch, 0};
    return time;
}

uint64_t filetime(const timespec &time)
{
    const int64_t seconds = int64_t(time.tv_sec) + kFiletimeEpochOffset;
    // Times before 1601 have no FILETIME value and are stored as 0.
    if (seconds < 0)
        return 0;
    // For example, 1970-01-01 00:00:00.5 gives 11644473600 * 10000000 + 5000000.
    return uint64_t(seconds) * 10000000u + uint64_t(time.tv_nsec) / 100u;
}

} // namespace

Expected<std::optional<time_t>, std::string> sourceDateEpoch()
{
    const char *text = std::getenv("SOURCE_DATE_EPOCH");
    if (!text)
        return std::optional<time_t>();
    const auto refused = [text](const char *because) {
        return Unexpected("SOURCE_DATE_EPOCH is set to \"" + std::string(text) + "\", " + because);
    };
    const std::string_view digits(text);
    // Only digits pass, so a sign, space or fraction that strtoll would accept or skip is refused
    // here first.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return refused("which is not a number of seconds since 1970 (digits 0-9 only)");
    char *end = nullptr;
    errno = 0;
    const long long seconds = std::strtoll(text, &end, 10);
    // With digits only, a failure here is ERANGE: more seconds than long long holds.
    if (errno != 0 || *end != '\0')
        return refused("a number of seconds too large to be a time");
    return std::optional<time_t>(time_t(seconds));
}

EntryTimes storedTimes(const struct stat &status, std::optional<time_t> epoch)
{
    return {clampTo(status.st_mtim, epoch), clampTo(status.st_atim, epoch),
            clampTo(status.st_ctim, epoch)};
}

time_t dosTimeFor(const timespec &modified, std::optional<time_t> epoch)
{
    time_t seconds = modified.tv_sec;
    // Rounding up in two steps: 10.5 s becomes 11 and then 12; 11.0 s becomes 12; 12.0 s stays.
    // The checks keep the largest time_t from overflowing.
    if (modified.tv_nsec > 0 && seconds < std::numeric_limits<time_t>::max())
        ++seconds;
    if ((seconds & 1) != 0 && seconds < std::numeric_limits<time_t>::max())
        ++seconds;
    // An odd epoch drops to the even second below it: 1001 gives 1000, so the result stays even
    // and not past the epoch.
    if (epoch && seconds > *epoch)
        seconds = *epoch - (*epoch & 1);
    return clampToZipTime(seconds);
}

std::vector<uint8_t> extendedTimestamp(const EntryTimes &times, bool local)
{
    std::vector<uint8_t> field;
    if (!fitsTimestamp(times.modified.tv_sec))
        return field;
    // Access time goes only into the local header, and only when it fits in four unsigned bytes.
    const bool withAccess = local && fitsTimestamp(times.accessed.tv_sec);
    // The flags say what the local header holds; the central one repeats them with less.
    field.push_back(fitsTimestamp(times.accessed.tv_sec) ? 0x03 : 0x01);
    putLe(field, uint32_t(times.modified.tv_sec), 4);
    if (withAccess)
        putLe(field, uint32_t(times.accessed.tv_sec), 4);
    return field;
}

std::vector<uint8_t> ntfsTimes(const EntryTimes &times)
{
    std::vector<uint8_t> field;
    putLe(field, 0, 4);  // reserved
    putLe(field, 1, 2);  // the tag of the three times
    putLe(field, 24, 2); // its size
    putLe(field, filetime(times.modified), 8);
    putLe(field, filetime(times.accessed), 8);
    putLe(field, filetime(times.changed), 8);
    return field;
}

std::vector<uint8_t> unixOwner(uid_t uid, gid_t gid)
{
    std::vector<uint8_t> field;
    // Version 1, then each id with a one-byte size of 4 before it.
    field.push_back(1);
    field.push_back(4);
    putLe(field, uid, 4);
    field.push_back(4);
    putLe(field, gid, 4);
    return field;
}

} // namespace zip32
